// The root of the view tree: the stylesheet, the stored session, and sign-in and sign-out.
import { useCallback, useState } from "react";
import { AppShell } from "./app-shell";
import { ConnectScreen, type Connected } from "./connect-screen";
import { useInstallPrompt } from "./install-prompt";
import type { Platform } from "./platform-bridge";
import { appStylesheet } from "./stylesheet";

export const tokenKey = "rizori.token";
export const urlKey = "rizori.url";
export const cursorKey = "rizori.cursor";

/** The page's local storage, or nothing when touching it throws (then the session lives in memory). */
export function safeLocalStorage(): Storage | undefined {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return undefined;
    void storage.length;
    return storage;
  } catch {
    return undefined;
  }
}

function read(key: string): string | null {
  try {
    return safeLocalStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    const storage = safeLocalStorage();
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // A full or refused storage keeps the session in memory for this page only.
  }
}

export interface Session {
  baseUrl: string;
  token: string;
}

export interface SessionGateProps {
  platform: Platform;
  defaultBaseUrl: string;
}

export function SessionGate({ platform, defaultBaseUrl }: SessionGateProps) {
  const [session, setSession] = useState<Session>(() => ({
    baseUrl: read(urlKey) ?? defaultBaseUrl,
    token: read(tokenKey) ?? "",
  }));
  const install = useInstallPrompt(platform.kind === "desktop");

  const onConnected = useCallback((connected: Connected) => {
    write(tokenKey, connected.token);
    write(urlKey, connected.baseUrl);
    setSession({ baseUrl: connected.baseUrl, token: connected.token });
  }, []);

  const onSignOut = useCallback(() => {
    write(tokenKey, null);
    write(cursorKey, null);
    setSession((s) => ({ baseUrl: s.baseUrl, token: "" }));
  }, []);

  return (
    <>
      <style>{appStylesheet}</style>
      {session.token !== "" ? (
        <AppShell
          key={session.token}
          install={install}
          platform={platform}
          defaultBaseUrl={defaultBaseUrl}
          baseUrl={session.baseUrl}
          token={session.token}
          onSignOut={onSignOut}
        />
      ) : (
        <ConnectScreen install={install} baseUrl={session.baseUrl} onConnected={onConnected} />
      )}
    </>
  );
}
