// A small WebDriver client over plain HTTP for driving the desktop executable's own web view
// through WebKitGTK's driver (WebKitWebDriver). The driver attaches to a program that was started
// with WEBKIT_INSPECTOR_SERVER (and the shell's automation variable), so the program itself never
// receives an automation argument.
import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const Keys = { Enter: "\uE007", Escape: "\uE00C", Control: "\uE009", Shift: "\uE008" } as const;

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

/** A loopback port that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function call(base: string, method: string, path: string, body?: unknown, timeoutMs = 60_000): Promise<any> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed: any;
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(response.status, "invalid answer", text.slice(0, 200));
  }
  const value = parsed?.value;
  if (!response.ok || (value && typeof value === "object" && typeof value.error === "string")) {
    throw new WebDriverError(response.status, value?.error ?? "unknown error", value?.message ?? text.slice(0, 200));
  }
  return value;
}

export interface ElementRef {
  [ELEMENT]: string;
}

/** The WebKitWebDriver process, attached to one program's inspector server. */
export class WebDriver {
  private constructor(
    readonly url: string,
    private readonly child: ChildProcess,
    private output: string[],
  ) {}

  /** Starts the driver for the program listening at `target` ("127.0.0.1:PORT"). */
  static async start(target: string, env: NodeJS.ProcessEnv = process.env): Promise<WebDriver> {
    const port = await freePort();
    const output: string[] = [];
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local", `--target=${target}`], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    child.stdout?.on("data", (c) => output.push(String(c)));
    child.stderr?.on("data", (c) => output.push(String(c)));
    const driver = new WebDriver(`http://127.0.0.1:${port}`, child, output);
    const end = Date.now() + 10_000;
    for (;;) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}: ${output.join("")}`);
      try {
        await call(driver.url, "GET", "/status");
        return driver;
      } catch {
        if (Date.now() > end) throw new Error(`WebKitWebDriver did not answer: ${output.join("")}`);
        await sleep(50);
      }
    }
  }

  log(): string {
    return this.output.join("");
  }

  /** One attempt to open a session on the program's web view; rejects when none opens in time. */
  async newSession(capabilities: Record<string, unknown> = {}, timeoutMs = 10_000): Promise<WebDriverSession> {
    const value = await call(this.url, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new WebDriverSession(this.url, value.sessionId, value.capabilities);
  }

  /** Opens a session, retrying while the program's inspector server is not up yet. */
  async connect(timeoutMs = 20_000): Promise<WebDriverSession> {
    const end = Date.now() + timeoutMs;
    let last: unknown;
    while (Date.now() < end) {
      try {
        return await this.newSession();
      } catch (error) {
        last = error;
        await sleep(200);
      }
    }
    throw new Error(`no WebDriver session: ${String(last)}`);
  }

  async stop(): Promise<void> {
    if (this.child.pid === undefined || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const gone = new Promise<void>((r) => this.child.once("exit", () => r()));
    try {
      process.kill(-this.child.pid, "SIGTERM");
    } catch {
      return;
    }
    await Promise.race([gone, sleep(3000)]);
  }
}

export class WebDriverSession {
  constructor(
    private readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  private call(method: string, path: string, body?: unknown) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url(): Promise<string> {
    return this.call("GET", "/url");
  }

  /** Runs `script` (a function body; `arguments` holds `args`) in the page and answers its value. */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.call("POST", "/execute/sync", { script, args });
  }

  async find(css: string): Promise<ElementRef> {
    return this.call("POST", "/element", { using: "css selector", value: css });
  }

  async findAll(css: string): Promise<ElementRef[]> {
    return this.call("POST", "/elements", { using: "css selector", value: css });
  }

  async click(el: ElementRef | string): Promise<void> {
    const ref = typeof el === "string" ? await this.find(el) : el;
    await this.call("POST", `/element/${ref[ELEMENT]}/click`, {});
  }

  async clear(el: ElementRef | string): Promise<void> {
    const ref = typeof el === "string" ? await this.find(el) : el;
    await this.call("POST", `/element/${ref[ELEMENT]}/clear`, {});
  }

  /** Types into the element, as keystrokes. */
  async type(el: ElementRef | string, text: string): Promise<void> {
    const ref = typeof el === "string" ? await this.find(el) : el;
    await this.call("POST", `/element/${ref[ELEMENT]}/value`, { text });
  }

  async text(el: ElementRef | string): Promise<string> {
    const ref = typeof el === "string" ? await this.find(el) : el;
    return this.call("GET", `/element/${ref[ELEMENT]}/text`);
  }

  /** Presses and releases each key in turn on the focused element. */
  async press(...keys: string[]): Promise<void> {
    const actions = keys.flatMap((k) => [
      { type: "keyDown", value: k },
      { type: "keyUp", value: k },
    ]);
    await this.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.call("DELETE", "/actions");
  }

  /** Polls `script` in the page until it answers something truthy, and answers that. */
  async waitFor<T = unknown>(what: string, script: string, timeoutMs = 15_000, ...args: unknown[]): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      try {
        const value = await this.execute<T>(script, ...args);
        if (value) return value;
        last = value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
      await sleep(100);
    }
  }

  async close(): Promise<void> {
    try {
      await call(this.base, "DELETE", `/session/${this.id}`);
    } catch {
      // the program may already be gone
    }
  }
}
