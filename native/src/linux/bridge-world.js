// Injected at document start into the bridge's own script world of our top frame: the only
// script that reaches the message handler and knows the process's secret. It hands the page's
// script one message port and forwards what comes through it, with the secret added.
// The shell fills in the "@NAME@" texts before injecting it.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["@HANDLER@"];
  if (!handler) return;
  const secret = "@SECRET@";
  const maxMessage = Number("@MAX_MESSAGE@");
  const post = handler.postMessage.bind(handler);
  const failure = (error) => JSON.stringify({ ok: false, error: String(error) });

  function serve(port) {
    port.onmessage = (event) => {
      const { id, text } = event.data || {};
      // Refused before it is read: no command needs more, and a huge one would stall the shell.
      if (typeof text !== "string" || text.length > maxMessage) {
        port.postMessage({ id, reply: failure("@TOO_LARGE@") });
        return;
      }
      let message;
      try {
        message = JSON.parse(text);
        message.secret = secret;
        message = JSON.stringify(message);
      } catch (error) {
        port.postMessage({ id, reply: failure(error) });
        return;
      }
      post(message).then(
        (reply) => port.postMessage({ id, reply }),
        (error) => port.postMessage({ id, reply: failure(error) }),
      );
    };
  }

  let handed = false;
  function offer() {
    if (handed) return;
    const channel = new MessageChannel();
    const offered = new MessageEvent("@OFFER@", { ports: [channel.port2], cancelable: true });
    if (window.dispatchEvent(offered)) {
      channel.port1.close(); // nobody took it yet: the page script asks when it runs
      return;
    }
    handed = true;
    window.removeEventListener("@ASK@", offer, true);
    serve(channel.port1);
  }
  window.addEventListener("@ASK@", offer, true);
  offer();
})();
