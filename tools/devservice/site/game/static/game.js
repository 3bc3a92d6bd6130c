"use strict";

// ---- addresses of the service, derived from this page's own host -------------------------------
const pageHost = location.hostname;
const domain = pageHost.startsWith("game.") ? pageHost.slice(5) : "cinderhold.example";
const links = {
  websiteLink: `https://${domain}/`,
  supportersLink: `https://${domain}/supporters`,
  goldLink: `https://${domain}/play/payment-gold`,
  payLink: `https://pay.${domain}/`,
  blankLink: `https://${domain}/`,
};
for (const [id, address] of Object.entries(links)) {
  document.getElementById(id).href = address;
}
document.getElementById("popupButton").addEventListener("click", () => {
  window.open(`https://${domain}/`, "_blank");
});

// ---- achievements through the launcher's bridge -----------------------------------------------
const achievementNames = ["WELCOME_TO_CINDERHOLD", "FIRST_BLOOD", "CLEANUP_CREW", "NOT_AN_ACHIEVEMENT"];

function unlock(name) {
  const bridge = window.cinderhold;
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject(new Error("no launcher bridge"));
  }
  return bridge.invoke("steam_achievement", { name });
}

const achievementList = document.getElementById("achievements");
for (const name of achievementNames) {
  const item = document.createElement("li");
  const label = document.createElement("span");
  label.className = "name";
  label.textContent = name;
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = "Unlock";
  const answer = document.createElement("span");
  answer.className = "answer";
  answer.textContent = "—";
  button.addEventListener("click", () => {
    answer.className = "answer";
    answer.textContent = "…";
    unlock(name).then(
      (value) => {
        answer.textContent = JSON.stringify(value);
        answer.classList.add(value === true ? "yes" : "no");
      },
      (error) => {
        answer.textContent = `error: ${error && error.message ? error.message : error}`;
        answer.classList.add("no");
      });
  });
  item.append(label, button, answer);
  achievementList.append(item);
}

// ---- Ember Run: dodge the embers, gather the sparks --------------------------------------------
const canvas = document.getElementById("arena");
const context = canvas.getContext("2d");
const overlay = document.getElementById("arenaOverlay");
const overlayTitle = document.getElementById("overlayTitle");
const overlayText = document.getElementById("overlayText");
const startButton = document.getElementById("startButton");
const scoreText = document.getElementById("score");
const bestText = document.getElementById("best");
const heatText = document.getElementById("heat");

const keys = new Set();
const steering = {
  ArrowLeft: [-1, 0], KeyA: [-1, 0], ArrowRight: [1, 0], KeyD: [1, 0],
  ArrowUp: [0, -1], KeyW: [0, -1], ArrowDown: [0, 1], KeyS: [0, 1],
};
window.addEventListener("keydown", (event) => {
  if (event.code in steering) {
    keys.add(event.code);
    event.preventDefault();
  }
  // Space and Enter start a run, unless they press a focused button or follow a focused link.
  const pressesControl = event.target instanceof HTMLButtonElement || event.target instanceof HTMLAnchorElement;
  if ((event.code === "Space" || event.code === "Enter") && !state.running && !pressesControl) {
    startRun();
    event.preventDefault();
  }
});
window.addEventListener("keyup", (event) => keys.delete(event.code));

const state = {
  running: false,
  warden: { x: 360, y: 360, radius: 11 },
  embers: [],
  sparks: [],
  motes: [],
  score: 0,
  best: 0,
  elapsed: 0,
  spawnClock: 0,
  sparkClock: 0,
};

function random(low, high) {
  return low + Math.random() * (high - low);
}

function heat() {
  return 1 + Math.floor(state.elapsed / 10);
}

function startRun() {
  state.running = true;
  state.warden = { x: canvas.width / 2, y: canvas.height - 60, radius: 11 };
  state.embers = [];
  state.sparks = [];
  state.score = 0;
  state.elapsed = 0;
  state.spawnClock = 0;
  state.sparkClock = 0;
  overlay.classList.add("hidden");
  canvas.focus();
}

function endRun() {
  state.running = false;
  state.best = Math.max(state.best, Math.floor(state.score));
  overlayTitle.textContent = "The ash took you";
  overlayText.textContent = `You held out for ${state.elapsed.toFixed(1)} seconds and scored ` +
    `${Math.floor(state.score)}. Space or the button to run again.`;
  startButton.textContent = "Run again";
  overlay.classList.remove("hidden");
  for (let i = 0; i < 40; i++) {
    state.motes.push({ x: state.warden.x, y: state.warden.y, vx: random(-160, 160),
                       vy: random(-200, 60), life: random(0.4, 1.2), hue: random(10, 40) });
  }
}

startButton.addEventListener("click", startRun);

function update(dt) {
  // Drifting motes make the arena glow even between runs.
  if (Math.random() < 0.6) {
    state.motes.push({ x: random(0, canvas.width), y: canvas.height + 4, vx: random(-12, 12),
                       vy: random(-60, -25), life: random(2, 5), hue: random(15, 45) });
  }
  for (const mote of state.motes) {
    mote.x += mote.vx * dt;
    mote.y += mote.vy * dt;
    mote.life -= dt;
  }
  state.motes = state.motes.filter((mote) => mote.life > 0);

  if (!state.running) return;
  state.elapsed += dt;
  state.score += dt * 5 * heat();

  let dx = 0;
  let dy = 0;
  for (const code of keys) {
    dx += steering[code][0];
    dy += steering[code][1];
  }
  const length = Math.hypot(dx, dy) || 1;
  const speed = 260;
  const warden = state.warden;
  warden.x = Math.min(canvas.width - warden.radius, Math.max(warden.radius, warden.x + dx / length * speed * dt));
  warden.y = Math.min(canvas.height - warden.radius, Math.max(warden.radius, warden.y + dy / length * speed * dt));

  state.spawnClock -= dt;
  if (state.spawnClock <= 0) {
    state.spawnClock = Math.max(0.12, 0.6 - heat() * 0.05);
    state.embers.push({ x: random(10, canvas.width - 10), y: -12, radius: random(6, 13),
                        vx: random(-30, 30), vy: random(110, 170) + heat() * 18 });
  }
  state.sparkClock -= dt;
  if (state.sparkClock <= 0 && state.sparks.length < 3) {
    state.sparkClock = random(1.5, 3);
    state.sparks.push({ x: random(30, canvas.width - 30), y: random(60, canvas.height - 40),
                        life: 6, phase: random(0, Math.PI * 2) });
  }

  for (const ember of state.embers) {
    ember.x += ember.vx * dt;
    ember.y += ember.vy * dt;
    if (Math.hypot(ember.x - warden.x, ember.y - warden.y) < ember.radius + warden.radius - 3) {
      endRun();
      return;
    }
  }
  state.embers = state.embers.filter((ember) => ember.y < canvas.height + 20);

  for (const spark of state.sparks) {
    spark.life -= dt;
    spark.phase += dt * 6;
    if (Math.hypot(spark.x - warden.x, spark.y - warden.y) < warden.radius + 9) {
      spark.life = 0;
      state.score += 25;
    }
  }
  state.sparks = state.sparks.filter((spark) => spark.life > 0);
}

function draw() {
  const glow = context.createLinearGradient(0, 0, 0, canvas.height);
  glow.addColorStop(0, "#0a0404");
  glow.addColorStop(1, "#2a0d06");
  context.fillStyle = glow;
  context.fillRect(0, 0, canvas.width, canvas.height);

  for (const mote of state.motes) {
    context.fillStyle = `hsla(${mote.hue}, 100%, 60%, ${Math.min(1, mote.life) * 0.7})`;
    context.fillRect(mote.x, mote.y, 2, 2);
  }

  for (const spark of state.sparks) {
    const pulse = 7 + Math.sin(spark.phase) * 2;
    context.beginPath();
    context.fillStyle = "rgba(255, 210, 122, 0.25)";
    context.arc(spark.x, spark.y, pulse * 2, 0, Math.PI * 2);
    context.fill();
    context.beginPath();
    context.fillStyle = "#ffd27a";
    context.arc(spark.x, spark.y, pulse * 0.7, 0, Math.PI * 2);
    context.fill();
  }

  for (const ember of state.embers) {
    const body = context.createRadialGradient(ember.x, ember.y, 1, ember.x, ember.y, ember.radius * 1.8);
    body.addColorStop(0, "#fff1c1");
    body.addColorStop(0.35, "#ff8c32");
    body.addColorStop(1, "rgba(228, 87, 46, 0)");
    context.fillStyle = body;
    context.beginPath();
    context.arc(ember.x, ember.y, ember.radius * 1.8, 0, Math.PI * 2);
    context.fill();
  }

  if (state.running) {
    const warden = state.warden;
    context.beginPath();
    context.fillStyle = "rgba(120, 200, 255, 0.18)";
    context.arc(warden.x, warden.y, warden.radius * 2, 0, Math.PI * 2);
    context.fill();
    context.beginPath();
    context.fillStyle = "#cfe9ff";
    context.arc(warden.x, warden.y, warden.radius, 0, Math.PI * 2);
    context.fill();
  }

  scoreText.textContent = String(Math.floor(state.score));
  bestText.textContent = String(Math.max(state.best, state.running ? 0 : Math.floor(state.score)));
  heatText.textContent = String(state.running ? heat() : 1);
}

let last = performance.now();
function frame(now) {
  const dt = Math.min(0.05, (now - last) / 1000);
  last = now;
  update(dt);
  draw();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);

// ---- scripted self-test, when the development service asks for one ----------------------------
// The service answers /self-test.json with {"test": "off" | "achievements" | "navigation"}; the
// page runs that test and posts what it saw to /self-test/report, where the service records it.
const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

function whenVisible() {
  if (document.visibilityState === "visible") return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (document.visibilityState !== "visible") return;
      document.removeEventListener("visibilitychange", check);
      resolve();
    };
    document.addEventListener("visibilitychange", check);
  });
}

async function answerOf(name) {
  try {
    return { name, answer: await unlock(name) };
  } catch (error) {
    return { name, error: String(error && error.message ? error.message : error) };
  }
}

const selfTests = {
  // The same achievement twice (the second call must find it unlocked) and one unknown name.
  async achievements() {
    const calls = [];
    for (const name of ["WELCOME_TO_CINDERHOLD", "WELCOME_TO_CINDERHOLD", "NOT_AN_ACHIEVEMENT"]) {
      calls.push(await answerOf(name));
    }
    return { calls };
  },
  // Once the page is shown: follows every exit link in turn (the launcher decides where each one
  // opens), then leaves the keyboard focus on the window.open button for the next key press.
  async navigation() {
    await whenVisible();
    const clicked = [];
    for (const id of [
      "websiteLink", "supportersLink", "goldLink", "payLink", "paypalLink", "checkoutLink", "blankLink",
    ]) {
      const link = document.getElementById(id);
      clicked.push(link.href);
      link.click();
      await pause(400);
    }
    document.getElementById("popupButton").focus();
    return { clicked, location: location.href, focused: document.activeElement.id };
  },
  // Once the page is shown: tries every way a page leaves itself for the website, the payment
  // host and an address where nothing listens, each followed by a heartbeat report that carries
  // this page load's token. A page that was replaced sends no further beats.
  async departures() {
    await whenVisible();
    const token = Math.random().toString(36).slice(2);
    const website = `https://${domain}/`;
    const follow = (address) => {
      const link = document.createElement("a");
      link.href = address;
      document.body.append(link);
      link.click();
      link.remove();
    };
    const submit = (method, action, fields) => {
      const form = document.createElement("form");
      form.method = method;
      form.action = action;
      for (const [name, value] of Object.entries(fields)) {
        const input = document.createElement("input");
        input.name = name;
        input.value = value;
        form.append(input);
      }
      document.body.append(form);
      form.submit();
      form.remove();
    };
    const steps = [
      ["link", () => follow(`${website}?via=link`)],
      ["location", () => { location.href = `${website}?via=location`; }],
      ["form-get", () => submit("get", `${website}search`, { q: "ember" })],
      ["form-post", () => submit("post", `${website}?via=post`, { gold: "100" })],
      ["redirect", () => follow("/leave")],
      ["history", () => { history.pushState(null, "", "/?ledger"); history.back(); }],
      ["payment", () => follow(`https://pay.${domain}/`)],
      ["broken", () => follow("/broken")],
      ["unreachable", () => { location.href = `http://${domain}/unreachable`; }],
      // A frame of another origin (a sandboxed one) sends the page away: the page does not see it.
      ["frame-top", () => {
        const frame = document.createElement("iframe");
        frame.sandbox = "allow-scripts allow-top-navigation";
        frame.srcdoc = `<script>top.location.href = "http://${domain}/from-frame";<\/script>`;
        document.body.append(frame);
      }],
    ];
    // Frames of other origins load as before, also behind a redirect of the game host.
    const frames = await Promise.all([`${website}?via=frame`, "/leave?via=frame-redirect"].map(
      (address) => new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = address;
        frame.addEventListener("load", () => resolve("loaded"));
        setTimeout(() => resolve("no load event"), 5000);
        document.body.append(frame);
      })));
    const done = [];
    for (const [name, leave] of steps) {
      leave();
      await pause(600);
      done.push(name);
      // A navigation that starts and fails may take the page's requests of that moment with it.
      const beat = JSON.stringify({ test: "departures", beat: name, token, location: location.href });
      for (let attempt = 0; attempt < 5; attempt++) {
        try {
          await fetch("/self-test/report", {
            method: "POST", headers: { "Content-Type": "application/json" }, body: beat,
          });
          break;
        } catch {
          await pause(400);
        }
      }
    }
    return { token, frames, steps: done, location: location.href };
  },
};

async function runSelfTest() {
  let plan;
  try {
    const answer = await fetch("/self-test.json", { cache: "no-store" });
    if (!answer.ok) return;
    plan = await answer.json();
  } catch {
    return;
  }
  if (!plan || typeof plan.test !== "string" || !Object.hasOwn(selfTests, plan.test)) return;
  const report = { test: plan.test, ...(await selfTests[plan.test]()) };
  await fetch("/self-test/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(report),
  });
}
runSelfTest();
