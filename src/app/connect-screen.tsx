import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { InstallHint, wantsInstall, type InstallRecord } from "./install-prompt";
import { errorText } from "../ui/failure-text";
import {
  looksLikeToken,
  normaliseServerUrl,
  sendsInClear,
  tokenPrefix,
  verifyServer,
  type VerifyResult,
} from "./server-check";

export interface Connected {
  baseUrl: string;
  token: string;
  name: string | undefined;
  canWrite: boolean;
}

interface ConnectScreenProps {
  baseUrl: string;
  install?: InstallRecord;
  onConnected: (connected: Connected) => void;
  verify?: (address: string, token: string) => Promise<VerifyResult>;
  /** The screen opens with the focus in its first empty field (after a sign-out, whose button is gone). */
  focusOnOpen?: boolean;
}

export function ConnectScreen({ baseUrl, install, onConnected, verify, focusOnOpen }: ConnectScreenProps) {
  const [address, setAddress] = useState(baseUrl);
  const [token, setToken] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const addressField = useRef<HTMLInputElement>(null);
  const tokenField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusOnOpen) (address.trim() === "" ? addressField : tokenField).current?.focus();
    // Only when the screen opens.
  }, []);

  // "Connect" is disabled while checking, which drops the focus: a refused check gives it back.
  const connectButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (!refocus.current || checking) return;
    refocus.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body || active === connectButton.current) connectButton.current?.focus();
  }, [checking]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (checking) return;
    setChecking(true);
    setError(null);
    let result: VerifyResult;
    try {
      result = await (verify ?? verifyServer)(address, token);
    } catch (e) {
      result = { ok: false, message: errorText(e) };
    }
    refocus.current = !result.ok;
    setChecking(false);
    if (result.ok) {
      onConnected({ baseUrl: result.baseUrl, token: token.trim(), name: result.name, canWrite: result.canWrite });
    } else {
      setError(result.message);
    }
  };

  const query = globalThis.location?.search ?? "";
  const inClear = sendsInClear(address);
  // The main landmark holds the form, so that nothing on the screen lies outside a landmark.
  return (
    <main>
      <form className="login" onSubmit={submit}>
        <h1>Rizori</h1>
        <p className="mut">
          Connect to your Rizori server. The first time the server starts it prints an admin token once; paste it here.
        </p>
        <input
          ref={addressField}
          type="text"
          aria-label="Server URL"
          value={address}
          aria-describedby={inClear ? "in-clear" : undefined}
          onChange={(e) => setAddress(e.target.value)}
          // A pasted token is left as it is: a scheme in front of it would only dress it up as an address.
          onBlur={(e) => {
            if (!looksLikeToken(e.target.value)) setAddress(normaliseServerUrl(e.target.value));
          }}
        />
        {inClear ? (
          <p className="warn" id="in-clear">
            This address is not encrypted: the token will be sent in clear.
          </p>
        ) : null}
        <input
          ref={tokenField}
          type="password"
          aria-label="API token"
          autoComplete="off"
          placeholder={`${tokenPrefix}… API token`}
          value={token}
          onChange={(e) => setToken(e.target.value)}
        />
        <button type="submit" ref={connectButton} disabled={checking}>
          {checking ? "Checking…" : "Connect"}
        </button>
        {error !== null ? (
          <p className="warn" role="alert">
            {error}
          </p>
        ) : null}
        {install ? (
          <div className="install-box">
            {wantsInstall(query) && install.mode !== "installed" ? (
              <p>Install Rizori on this device, then sign in.</p>
            ) : null}
            <InstallHint mode={install.mode} onInstall={() => void install.install()} />
          </div>
        ) : null}
      </form>
    </main>
  );
}
