// The benchmarks' frame-rate scene: a WebGL world (a field of spinning, lit embers) under a canvas
// 2D layer (sprites, trails and text), both the size of the window, both drawn on every animation
// frame. Once the page is visible and a second has passed, it counts frames for 20 s of its own
// clock and posts what it saw to /self-test/report.
"use strict";

const MEASURE_MS = 20000;
const WARM_UP_MS = 1000;
const world = document.getElementById("world");
const hud = document.getElementById("hud");

function fit(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(window.innerWidth * ratio);
  const height = Math.round(window.innerHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}

// ---- the WebGL world: 4000 instanced-by-hand quads with a per-vertex rotation in the shader.
const gl = world.getContext("webgl", { antialias: false, powerPreference: "high-performance" });
let drawWorld = () => {};
if (gl) {
  const vertex = `
    attribute vec3 seed; attribute vec2 corner; uniform float time; uniform vec2 aspect;
    varying vec3 colour;
    void main() {
      float angle = time * (0.3 + seed.z) + seed.x * 6.2831;
      vec2 centre = vec2(sin(angle * 0.7 + seed.y * 9.0), cos(angle * 0.5 + seed.x * 7.0)) * 0.95;
      float spin = time * 2.0 + seed.y * 6.2831;
      mat2 turn = mat2(cos(spin), -sin(spin), sin(spin), cos(spin));
      vec2 position = centre + turn * corner * (0.012 + 0.02 * seed.z) / aspect;
      colour = vec3(1.0, 0.35 + 0.5 * seed.y, 0.1 + 0.2 * seed.x) * (0.6 + 0.4 * sin(time + seed.x * 20.0));
      gl_Position = vec4(position, 0.0, 1.0);
    }`;
  const fragment = `
    precision mediump float; varying vec3 colour;
    void main() { gl_FragColor = vec4(colour, 1.0); }`;
  const compile = (type, source) => {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    return shader;
  };
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, vertex));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, fragment));
  gl.linkProgram(program);
  gl.useProgram(program);

  const count = 4000;
  const corners = [[-1, -1], [1, -1], [1, 1], [-1, -1], [1, 1], [-1, 1]];
  const data = new Float32Array(count * 6 * 5);
  let at = 0;
  let random = 12345;
  const next = () => (random = (random * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; i < count; ++i) {
    const seed = [next(), next(), next()];
    for (const corner of corners) {
      data.set([...seed, ...corner], at);
      at += 5;
    }
  }
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
  const seedAt = gl.getAttribLocation(program, "seed");
  const cornerAt = gl.getAttribLocation(program, "corner");
  gl.enableVertexAttribArray(seedAt);
  gl.enableVertexAttribArray(cornerAt);
  gl.vertexAttribPointer(seedAt, 3, gl.FLOAT, false, 20, 0);
  gl.vertexAttribPointer(cornerAt, 2, gl.FLOAT, false, 20, 12);
  const timeAt = gl.getUniformLocation(program, "time");
  const aspectAt = gl.getUniformLocation(program, "aspect");
  drawWorld = (seconds) => {
    fit(world);
    gl.viewport(0, 0, world.width, world.height);
    gl.clearColor(0.03, 0.01, 0.02, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.uniform1f(timeAt, seconds);
    gl.uniform2f(aspectAt, world.width / Math.max(world.height, 1), 1);
    gl.drawArrays(gl.TRIANGLES, 0, count * 6);
  };
}

// ---- the canvas 2D layer: 300 sprites with trails, a health bar and a score.
const context = hud.getContext("2d");
const sprites = Array.from({ length: 300 }, (_, i) => ({
  x: (i * 97) % 1000 / 1000, y: (i * 61) % 1000 / 1000,
  dx: ((i * 13) % 7 - 3) / 900, dy: ((i * 29) % 9 - 4) / 1100, hue: (i * 37) % 60,
}));
function drawHud(seconds, frames) {
  fit(hud);
  const { width, height } = hud;
  context.clearRect(0, 0, width, height);
  for (const sprite of sprites) {
    sprite.x = (sprite.x + sprite.dx + 1) % 1;
    sprite.y = (sprite.y + sprite.dy + 1) % 1;
    const x = sprite.x * width;
    const y = sprite.y * height;
    context.fillStyle = `hsla(${sprite.hue + 10}, 100%, 60%, 0.35)`;
    context.fillRect(x - sprite.dx * width * 8, y - sprite.dy * height * 8, 6, 6);
    context.beginPath();
    context.arc(x, y, 7, 0, Math.PI * 2);
    context.fillStyle = `hsl(${sprite.hue + 10}, 100%, 55%)`;
    context.fill();
  }
  context.fillStyle = "rgba(0, 0, 0, 0.55)";
  context.fillRect(24, 24, 360, 72);
  context.fillStyle = "#e8462c";
  context.fillRect(36, 36, 336 * (0.5 + 0.5 * Math.sin(seconds)), 16);
  context.fillStyle = "#f3d9c4";
  context.font = "20px sans-serif";
  context.fillText(`Embers held: ${frames}`, 36, 84);
}

// ---- the count.
let visibleSince = null;
let measureStart = null;
let frames = 0;
let reported = false;
const intervals = [];
let previous = null;

function report(result) {
  reported = true;
  fetch("/self-test/report", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ frames: result }),
  });
}

function frame(now) {
  const seconds = now / 1000;
  drawWorld(seconds);
  drawHud(seconds, frames);
  if (document.visibilityState === "visible") {
    if (visibleSince === null) visibleSince = now;
    if (measureStart === null && now - visibleSince >= WARM_UP_MS) measureStart = now;
  }
  if (measureStart !== null && !reported) {
    if (previous !== null) intervals.push(now - previous);
    previous = now;
    frames += 1;
    const elapsed = now - measureStart;
    if (elapsed >= MEASURE_MS) {
      intervals.sort((a, b) => a - b);
      report({
        fps: (frames - 1) / (elapsed / 1000),
        frames: frames - 1,
        elapsed_ms: Math.round(elapsed),
        worst_frame_ms: Math.round(intervals[intervals.length - 1]),
        p95_frame_ms: Math.round(intervals[Math.floor(intervals.length * 0.95)] * 10) / 10,
        webgl: gl ? gl.getParameter(gl.VERSION) : "unavailable",
        viewport: `${window.innerWidth}x${window.innerHeight}@${window.devicePixelRatio}`,
      });
    }
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
