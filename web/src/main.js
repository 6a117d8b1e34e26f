// VANDREL main page script (a module): the page-side call module, the page layout and the boot hand-off
// to the main window.

export const APP_VERSION = "0.18.1";

// Taken as the script starts: the splash stays up at least this long after it.
const scriptStartedAt = performance.now();
const MIN_SPLASH_MS = 1800;

// ---- Calls to the native side ----

// Calls a native command or a bridge operation. The arguments travel as ONE JSON string (posting a large
// array as a JavaScript object is very slow), and so does the reply, {"ok":true,"value":…} or
// {"ok":false,"error":"…"}: parsed here, its objects keep the member order the native side wrote. The call
// resolves with the parsed result or rejects with the error text itself.
//
// The platform's call relay lives in a script world of its own in every frame and stamps each call with
// the frame's origin; it is reached by the "vandrel:call" event on this window (detail {id, cmd, args}),
// which it cancels when it takes the call, and answers with the event "vandrel:reply:ID" (detail: the
// reply's JSON text).
let lastCallId = 0;

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    let call;
    try {
      call = { id: ++lastCallId, cmd: String(cmd), args: JSON.stringify(args ?? {}) };
    } catch (error) {
      reject(String(error && error.message ? error.message : error));
      return;
    }
    const replyEvent = "vandrel:reply:" + call.id;
    const onReply = (event) => {
      let reply = null;
      try {
        reply = typeof event.detail === "string" ? JSON.parse(event.detail) : null;
      } catch {
        reply = null;
      }
      if (reply && reply.ok === true) resolve(reply.value);
      else reject(reply && typeof reply.error === "string" ? reply.error : "invalid reply");
    };
    window.addEventListener(replyEvent, onReply, { once: true });
    const taken = !window.dispatchEvent(new CustomEvent("vandrel:call", { cancelable: true, detail: call }));
    if (!taken) {
      window.removeEventListener(replyEvent, onReply);
      reject("native bridge unavailable");
    }
  });
}

// ---- Page layout ----

function element(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function renderLayout(root) {
  const logo = element("div", { class: "brand" }, [
    element("img", { class: "brand-logo", src: "/vandrel-icon.png", alt: "VANDREL", width: "60", height: "57" }),
    element("div", { class: "brand-text" }, [
      element("span", { class: "brand-name", text: "VANDREL" }),
      element("span", { class: "brand-version", text: `v${APP_VERSION}` }),
    ]),
  ]);
  const sidebar = element("aside", { class: "sidebar", id: "anaMenu" }, [logo]);
  const content = element("main", { class: "content", id: "anaIcerik" }, [
    element("h1", { text: "Soy takip sistemi" }),
    element("p", { class: "muted", text: "Kuşlarınızın soy kütüklerini tek yerde tutun." }),
  ]);
  root.replaceChildren(element("div", { class: "layout" }, [sidebar, content]));
}

// ---- Boot ----

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function boot() {
  try {
    renderLayout(document.getElementById("app"));
  } catch (error) {
    console.error("layout", error);
  }
  // The hand-off comes when the boot is over, successful or not, and never sooner than MIN_SPLASH_MS
  // after this script started.
  const elapsed = performance.now() - scriptStartedAt;
  if (elapsed < MIN_SPLASH_MS) await sleep(MIN_SPLASH_MS - elapsed);
  try {
    await invoke("vandrel_finish_splash");
  } catch (error) {
    console.error("vandrel_finish_splash", error);
  }
}

boot();
