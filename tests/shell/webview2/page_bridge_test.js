// The page side of the WebView2 bridge, run in Node against a stand-in of the engine's
// chrome.webview object: what a page's call posts, how answers settle its promise, and that
// frames get nothing.
//
// usage: node page_bridge_test.js WINE_RUN SCRIPTS_DUMP.exe
"use strict";
const assert = require("assert");
const { execFileSync } = require("child_process");
const vm = require("vm");

const key = "0123456789abcdef0123456789abcdef";
const dump = execFileSync(process.argv[2], [process.argv[3], key], { encoding: "utf8" });
const [bridge, links] = dump.split(/\r?\n\/\/----\r?\n/);
assert(links && links.includes("click"), "the dump holds both scripts");

// A document: its window, whether it is the top frame, and the engine's channel.
function documentWith(top) {
  const posted = [];
  const listeners = [];
  const clickListeners = [];
  const window = {
    chrome: {
      webview: {
        postMessage(message) { posted.push(message); },
        addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
      },
    },
    addEventListener(type, listener) { if (type === "click") clickListeners.push(listener); },
  };
  window.window = window;
  window.top = top ? window : {};
  const context = vm.createContext(window);
  vm.runInContext(bridge, context);
  vm.runInContext(links, context);
  const answer = (data) => listeners.forEach((listener) => listener({ data }));
  return { window: context, posted, listeners, clickListeners, answer };
}

async function main() {
  // A frame: no bridge object, no listener, nothing posted.
  const frame = documentWith(false);
  assert.strictEqual(frame.window.cinderhold, undefined);
  assert.strictEqual(frame.listeners.length, 0);
  assert.strictEqual(frame.clickListeners.length, 0);

  const page = documentWith(true);
  const bridgeObject = page.window.cinderhold;
  assert.strictEqual(typeof bridgeObject.invoke, "function");
  // The object stays what the shell made it.
  assert(Object.isFrozen(bridgeObject));
  assert.throws(() => { page.window.cinderhold = null; }, TypeError);
  assert.strictEqual(page.window.cinderhold, bridgeObject);

  // Each call posts one string: the key, its own id, the command and the arguments as JSON text.
  const version = bridgeObject.invoke("app_version");
  const achievement = bridgeObject.invoke("steam_achievement", { name: "FIRST_BLOOD" });
  const refused = bridgeObject.invoke("steam_achievement", { name: "X" });
  const bytes = bridgeObject.invoke("steam_achievement", new Uint8Array([1, 2, 255]));
  const pending = bridgeObject.invoke("retry_launch");
  assert.strictEqual(page.posted.length, 5);
  page.posted.forEach((message) => assert.strictEqual(typeof message, "string"));
  const calls = page.posted.map((message) => JSON.parse(message));
  assert.deepStrictEqual(calls[0], { key, id: 1, command: "app_version" });
  assert.deepStrictEqual(calls[1], { key, id: 2, command: "steam_achievement",
                                     args: "{\"name\":\"FIRST_BLOOD\"}" });
  assert.deepStrictEqual(calls[3].bytes, [1, 2, 255]);
  assert.strictEqual(calls[3].args, undefined);

  // Answers settle their own call once; strangers and repeats are ignored.
  page.answer({ id: 99, result: "true" });
  page.answer("not an object");
  page.answer({ id: 2, result: "true" });
  page.answer({ id: 2, result: "false" });
  page.answer({ id: 1, result: "\"1.0.11\"" });
  page.answer({ id: 3, error: "Command steam_achievement not allowed by ACL" });
  page.answer({ id: 4, result: "not json" });
  assert.strictEqual(await version, "1.0.11");
  assert.strictEqual(await achievement, true);
  await assert.rejects(refused, (error) => error === "Command steam_achievement not allowed by ACL");
  await assert.rejects(bytes, (error) => error === "malformed answer");
  const settled = await Promise.race([pending.then(() => "settled", () => "settled"),
                                      new Promise((resolve) => setTimeout(resolve, 50, "pending"))]);
  assert.strictEqual(settled, "pending");

  // A page that replaces the channel afterwards does not see later calls' key.
  const seen = [];
  page.window.chrome.webview.postMessage = (message) => seen.push(message);
  bridgeObject.invoke("app_version");
  assert.strictEqual(seen.length, 0);
  assert.strictEqual(page.posted.length, 6);
  console.log("page bridge: ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
