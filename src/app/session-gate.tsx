// The root of the view tree: the stylesheet, the stored session, and sign-in and sign-out.
import { useCallback, useEffect, useRef, useState } from "react";
import { AppShell } from "./app-shell";
import { ConnectScreen, type Connected } from "./connect-screen";
import { focusDropped, viewHeading } from "./frame-focus";
import { useInstallPrompt } from "./install-prompt";
import type { Platform } from "./platform-bridge";
import { cursorKey, readStored as read, tokenKey, urlKey, writeStored as write } from "./session-storage";
import { appStylesheet } from "./stylesheet";

export { cursorKey, safeLocalStorage, tokenKey, urlKey } from "./session-storage";

export interface Session {
  baseUrl: string;
  token: string;
}

interface SessionGateProps {
  platform: Platform;
  defaultBaseUrl: string;
}

export function SessionGate({ platform, defaultBaseUrl }: SessionGateProps) {
  const [session, setSession] = useState<Session>(() => ({
    baseUrl: read(urlKey) ?? defaultBaseUrl,
    token: read(tokenKey) ?? "",
  }));
  const install = useInstallPrompt(platform.kind === "desktop");
  // After a sign-out the connect screen takes the focus its button had.
  const [signedOut, setSignedOut] = useState(false);

  // After a sign-in the frame's heading takes the focus that went with the connect form.
  const signedIn = useRef(false);
  useEffect(() => {
    if (!signedIn.current) return;
    signedIn.current = false;
    if (focusDropped()) viewHeading(document.querySelector<HTMLElement>(".app"))?.focus();
  }, [session]);

  const onConnected = useCallback((connected: Connected) => {
    signedIn.current = true;
    write(tokenKey, connected.token);
    write(urlKey, connected.baseUrl);
    setSession({ baseUrl: connected.baseUrl, token: connected.token });
  }, []);

  const onSignOut = useCallback(() => {
    write(tokenKey, null);
    write(cursorKey, null);
    setSignedOut(true);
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
        <ConnectScreen install={install} baseUrl={session.baseUrl} onConnected={onConnected} focusOnOpen={signedOut} />
      )}
    </>
  );
}
