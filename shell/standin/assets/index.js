// Placeholder page of a build without the front end: it shows the window the
// shell created hidden, as the real front end does once it renders.
const bridge = window.__BRENVIK__;
if (bridge) {
  bridge.invoke("plugin:window|show").catch((e) => console.error(e));
  bridge.invoke("plugin:log|log", { level: 3, message: "placeholder page loaded" }).catch(() => {});
}
