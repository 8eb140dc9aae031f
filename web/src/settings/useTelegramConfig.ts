import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../base";
import type { TelegramConfigView } from "../domain";
import type { SettingsServices } from "../services";

/** How often the shown Telegram configuration is read again, so a pairing shows up. */
export const TELEGRAM_POLL_MS = 3000;

export interface TelegramConfigHolder {
  /** Null until the first read has answered. */
  config: TelegramConfigView | null;
  /** The host's words when the newest read failed; null once a read answers. */
  error: string | null;
  reload(): Promise<void>;
  /** Shows a change at once; reads already under way can no longer replace it. */
  show(config: TelegramConfigView): void;
}

/** Reads the Telegram configuration at once and then every 3000 ms while mounted. */
export function useTelegramConfig(services: SettingsServices): TelegramConfigHolder {
  const [config, setConfig] = useState<TelegramConfigView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    const request = ++latest.current;
    try {
      const view = await services.host.telegramGetConfig();
      if (mounted.current && request === latest.current) {
        setConfig(view);
        setError(null);
      }
    } catch (failure) {
      // Shown instead of the configuration until a read answers (the next one tries again).
      if (mounted.current && request === latest.current) setError(errorText(failure));
    }
  }, [services]);

  const show = useCallback((next: TelegramConfigView) => {
    latest.current++;
    setConfig(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void reload();
    const timer = services.deps.setInterval(() => void reload(), TELEGRAM_POLL_MS);
    return () => {
      mounted.current = false;
      services.deps.clearInterval(timer);
    };
  }, [services, reload]);

  return { config, error, reload, show };
}
