// Catches a render fault of one part of the window and shows a short error with
// a way back in its place, so the rest of the window stays usable.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { errorText } from "../base";
import { SecondaryButton } from "./buttons";

export interface ScreenBoundaryProps {
  /** The short error shown in place of the part that failed. */
  title: string;
  /** The label of the way back. */
  actionLabel: string;
  /** The way back; the part is drawn again afterwards. */
  onAction(): void;
  /** A change of this value (another conversation, another section) draws the part again. */
  resetKey?: unknown;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}


export class ScreenBoundary extends Component<ScreenBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidUpdate(previous: ScreenBoundaryProps): void {
    if (this.state.failed && !Object.is(previous.resetKey, this.props.resetKey)) {
      this.setState({ error: null, failed: false });
    }
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    // Kept for whoever reads the console; the window shows the short form.
    console.error("render fault", error, info.componentStack);
  }

  private readonly act = () => {
    this.props.onAction();
    this.setState({ error: null, failed: false });
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="vk-fault" role="alert">
        <p className="vk-fault-title">{this.props.title}</p>
        <p className="vk-fault-detail">{errorText(this.state.error)}</p>
        <SecondaryButton onClick={this.act}>{this.props.actionLabel}</SecondaryButton>
      </div>
    );
  }
}
