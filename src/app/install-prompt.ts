// The install hint: how a browser user can install the front end as an app. In the desktop shell it is silent.
import { createElement, useCallback, useEffect, useMemo, useState, type ReactElement } from "react";

export type InstallMode = "none" | "installed" | "prompt" | "ios" | "manual";

export interface InstallRecord {
  mode: InstallMode;
  install: () => Promise<void>;
}

export const installHelpTexts: Readonly<Record<"ios" | "manual", string>> = {
  ios: "On iPhone or iPad: tap the Share button, then “Add to Home Screen”.",
  manual:
    "Use your browser menu: “Install Rizori” (Chrome, Edge) or “Add to Dock / Home Screen” (Safari, Firefox on Android).",
};

export function decideInstallMode(
  desktop: boolean,
  standalone: boolean,
  promptHeld: boolean,
  userAgent: string,
): InstallMode {
  if (desktop) return "none";
  if (standalone) return "installed";
  if (promptHeld) return "prompt";
  const ua = String(userAgent ?? "");
  if (/iphone|ipad|ipod/i.test(ua) || (/macintosh/i.test(ua) && /mobile/i.test(ua))) return "ios";
  return "manual";
}

export function isStandaloneDisplay(): boolean {
  const w = globalThis.window as (Window & { navigator: Navigator & { standalone?: boolean } }) | undefined;
  if (!w) return false;
  if (typeof w.matchMedia === "function" && w.matchMedia("(display-mode: standalone)").matches) return true;
  return w.navigator?.standalone === true;
}

export function wantsInstall(query: string): boolean {
  return new URLSearchParams(query).get("install") === "1";
}

interface InstallPromptEvent extends Event {
  prompt(): Promise<void>;
  userChoice: Promise<unknown>;
}

export function useInstallPrompt(desktop: boolean): InstallRecord {
  const [held, setHeld] = useState<InstallPromptEvent | null>(null);
  const [installed, setInstalled] = useState(false);

  useEffect(() => {
    const onPrompt = (event: Event) => {
      event.preventDefault();
      setHeld(event as InstallPromptEvent);
    };
    const onInstalled = () => {
      setInstalled(true);
      setHeld(null);
    };
    window.addEventListener("beforeinstallprompt", onPrompt);
    window.addEventListener("appinstalled", onInstalled);
    return () => {
      window.removeEventListener("beforeinstallprompt", onPrompt);
      window.removeEventListener("appinstalled", onInstalled);
    };
  }, []);

  const install = useCallback(async () => {
    if (!held) return;
    await held.prompt();
    await held.userChoice;
    setHeld(null);
  }, [held]);

  const mode: InstallMode = installed
    ? "installed"
    : decideInstallMode(desktop, isStandaloneDisplay(), held !== null, globalThis.navigator?.userAgent ?? "");
  // A stable record, so that the frame renders again only when the mode or the held prompt changes.
  return useMemo(() => ({ mode, install }), [mode, install]);
}

interface InstallHintProps {
  mode: InstallMode;
  onInstall: () => void;
  compact?: boolean;
}

export function InstallHint({ mode, onInstall, compact }: InstallHintProps): ReactElement | null {
  switch (mode) {
    case "installed":
      return compact ? null : createElement("p", { className: "mut" }, "Rizori is installed on this device.");
    case "prompt":
      return createElement(
        "button",
        { type: "button", className: "install", onClick: () => onInstall() },
        "Install the app",
      );
    case "ios":
    case "manual":
      return createElement("p", { className: "mut install-help", role: "note" }, installHelpTexts[mode]);
    default:
      return null;
  }
}
