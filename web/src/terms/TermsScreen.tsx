import { useState } from "react";
import { errorText } from "../base";
import { machine } from "../config";
import { Wordmark } from "../ui";
import "./terms.css";

export interface TermsScreenProps {
  onAccept: () => Promise<void>;
}


const points = [
  "· Sensitive prompts never leave your device",
  "· Contribution limits and pause live in Settings",
  "· Network workloads run sandboxed, with no access to your files",
];

export function TermsScreen({ onAccept }: TermsScreenProps) {
  const [accepting, setAccepting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function accept() {
    setAccepting(true);
    setError(null);
    try {
      await onAccept();
    } catch (failure) {
      // Let the user try again rather than leaving the only button dead.
      setError(errorText(failure));
      setAccepting(false);
    }
  }

  return (
    <main className="vk-terms">
      <div className="vk-terms-card">
        <Wordmark height={28} />
        <h1 className="vk-terms-heading">One AI, powered by everyone</h1>
        <p className="vk-terms-text">
          Veska runs open models on your {machine.noun} and, when it helps, across the Veska network. Using Veska enrolls this{" "}
          {machine.noun} in the network: while it's plugged in and idle, spare compute serves other users and earns you credits.
        </p>
        <ul className="vk-terms-points">
          {points.map((point) => (
            <li key={point}>{point}</li>
          ))}
        </ul>
        <button type="button" className="vk-terms-accept vk-transition" disabled={accepting} onClick={() => void accept()}>
          Agree and start using Veska
        </button>
        {error !== null && (
          <p className="vk-terms-error" role="alert">
            {error}
          </p>
        )}
        <p className="vk-terms-note">By continuing you accept the Veska Terms of Use.</p>
      </div>
    </main>
  );
}
