// The page's workbench: every frame of a sprite file in a strip, the chosen one on a stage
// over the viewer's crosshair, and its origin moved by dragging, keys, number fields, a shift
// and presets, for one frame or every chosen one, with undo and redo; the stage panned and
// zoomed, with an onion skin; played at the viewer's nine speeds; saved by the library's
// writer; exported and packed by qrvtool itself (tools.js). The sprite reader and writer run in
// WebAssembly (workbench_module.js, createWorkbenchModule; web/workbench_module.cpp).
//
// The page (page.js) drives it through window.qrvWorkbench: open(name, bytes, origins),
// clear(text), forget(), show(), hide(), bytes() (the file as it would be saved), dirty(),
// keep(name, bytes) and kept() (the file and its edits in IndexedDB), pack(files). For scripts
// it also offers ready() (a Promise resolving once the file is shown), state(), frame(i),
// names() (the module's numbers by name) and exportFiles(format, frames).
"use strict";

(() => {
  // The viewer's screen: 640x480 with the crosshair at (320, 240), colour 10580 (10,10,20)
  // shown as the viewer shows every 5-bit channel v, (v << 3) | (v >> 2).
  const kScreenWidth = 640;
  const kScreenHeight = 480;
  const kCentreX = 320;
  const kCentreY = 240;
  const kCrosshair = "rgb(82, 82, 165)";
  const kMostZoom = 8;
  const kGridFromZoom = 4;
  const kOnionAlpha = 0.35;
  const kOnionFade = 0.1;    // less for each frame farther off
  // As pixel-art editors tint them: the frames before reddish, those after bluish.
  const kTintBefore = "rgba(255, 40, 40, 0.55)";
  const kTintAfter = "rgba(40, 110, 255, 0.55)";
  const kPinchStep = 50;     // a trackpad's pinch deltas that make one zoom step
  const kRowHeight = 72;     // CSS pixels of a strip row
  // The tallest strip the page lays out; a longer list scrolls through it in proportion
  // (browsers lay out nothing taller than some 16 million pixels).
  const kMostStripPx = 8000000;
  const kThumbBox = 56;      // CSS pixels of a thumbnail's box
  const kRowsAround = 3;     // rows drawn beyond those in view
  const kThumbsKept = 800;   // thumbnails kept once drawn
  const kFramesKept = 24;    // frame pictures kept for the stage
  const kLargestCanvas = 8192;
  const kRetraceMs = 1000 / 60;
  const kInt32Min = -2147483648;
  const kInt32Max = 2147483647;
  const kPaletteBytes = 768;

  // The frames' headers, a number a field a frame in typed arrays (a few times the frame
  // table's own four bytes a frame, however many frames a file claims); at(i) gives a view of
  // frame i with its fields as properties, origins writable.
  class FrameTable {
    constructor(count) {
      this.length = count;
      this.load = new Int8Array(count);
      for (const field of ["width", "height", "x", "y", "x0", "y0", "paletteAt", "offset",
                           "pixelBytes", "paletteBytes"]) {
        this[field] = new Int32Array(count);
      }
      this.reasons = new Map();
    }

    at(i) {
      return i >= 0 && i < this.length ? new FrameView(this, i) : undefined;
    }
  }

  class FrameView {
    constructor(table, i) {
      this.table = table;
      this.i = i;
    }
    get load() { return this.table.load[this.i]; }
    get reason() { return this.table.reasons.get(this.load) || ""; }
    get width() { return this.table.width[this.i]; }
    get height() { return this.table.height[this.i]; }
    get x() { return this.table.x[this.i]; }
    set x(v) { this.table.x[this.i] = v; }
    get y() { return this.table.y[this.i]; }
    set y(v) { this.table.y[this.i] = v; }
    get x0() { return this.table.x0[this.i]; }
    get y0() { return this.table.y0[this.i]; }
    get paletteAt() { return this.table.paletteAt[this.i]; }
    get offset() { return this.table.offset[this.i]; }
    get pixelBytes() { return this.table.pixelBytes[this.i]; }
    get paletteBytes() { return this.table.paletteBytes[this.i]; }
    get palette() { return this.paletteAt !== 0 ? "own palette" : "header palette"; }
    // What the end of the file cuts off a frame the reader loads (the rest reads as 0), or "".
    get cut() {
      if (this.load !== K.kLoaded) return "";
      const pixels = this.width * this.height;
      const parts = [];
      if (this.pixelBytes < pixels) parts.push(`${this.pixelBytes} of ${pixels} pixel bytes`);
      if (this.paletteBytes < kPaletteBytes) {
        parts.push(`${this.paletteBytes} of its palette's ${kPaletteBytes} bytes`);
      }
      return parts.length ? `cut short by the end of the file: ${parts.join(" and ")} in it` : "";
    }
  }

  const view = document.getElementById("workbench");
  const stage = document.getElementById("wb-stage");
  const stageBox = document.getElementById("wb-stage-box");
  const stageRoom = document.getElementById("wb-stage-room");
  const stageMain = document.getElementById("wb-main");
  const fitButton = document.getElementById("wb-fit");
  const onionBefore = document.getElementById("wb-onion-before");
  const onionAfter = document.getElementById("wb-onion-after");
  const onionTint = document.getElementById("wb-onion-tint");
  const onionWrap = document.getElementById("wb-onion-wrap");
  const stageState = document.getElementById("wb-stage-state");
  const strip = document.getElementById("wb-strip");
  const stripSize = document.getElementById("wb-strip-size");
  const zoomButtons = [...document.querySelectorAll("#wb-zooms button")];
  const onionPrevious = document.getElementById("wb-onion-prev");
  const onionNext = document.getElementById("wb-onion-next");
  const playButton = document.getElementById("wb-play");
  const speedList = document.getElementById("wb-speed");
  const originX = document.getElementById("wb-origin-x");
  const originY = document.getElementById("wb-origin-y");
  const bottomCentre = document.getElementById("wb-bottom-centre");
  const centreButton = document.getElementById("wb-centre");
  const raiseField = document.getElementById("wb-raise");
  const asFrameButton = document.getElementById("wb-as-frame");
  const asFrameField = document.getElementById("wb-as-frame-k");
  const shiftX = document.getElementById("wb-shift-x");
  const shiftY = document.getElementById("wb-shift-y");
  const shiftButton = document.getElementById("wb-shift");
  const undoButton = document.getElementById("wb-undo");
  const redoButton = document.getElementById("wb-redo");
  const saveButton = document.getElementById("wb-save");
  const severalButton = document.getElementById("wb-several");
  const allButton = document.getElementById("wb-all");
  const message = document.getElementById("message");
  const keysDialog = document.getElementById("wb-keys");
  const exportFormat = document.getElementById("wb-export-format");
  const exportFrames = document.getElementById("wb-export-frames");
  const exportButton = document.getElementById("wb-export");
  const keysButton = document.getElementById("wb-keys-button");
  const context = stage.getContext("2d", {alpha: false});
  // ?bench: a performance measure "qrv-stage" of every picture the stage draws.
  const measuring = new URLSearchParams(location.search).has("bench");

  let modulePromise = null;
  let wasm = null;       // the module, once created
  // The module's numbers by name (wb_names): InfoField (what wb_frame_info writes), SaveHow
  // (how wb_save made the file) and FrameLoad (the reader's verdicts).
  let K = null;
  let infoBuffer = 0;    // K.kInfoFields numbers for wb_frame_info
  let sizeBuffer = 0;    // two numbers for wb_thumbnail

  // The open file.
  let name = "";
  let frames = new FrameTable(0);
  let changedCount = 0;
  let focus = -1;        // the frame on the stage
  let anchor = -1;       // where a Shift range starts
  let selected = new Set();
  let undoStack = [];
  let redoStack = [];
  const pictures = new Map();  // frame -> {canvas} or {rgba} (too large for one canvas)
  const thumbs = new Map();    // frame -> canvas, in the order drawn
  const rows = new Map();      // frame -> its row element in the strip
  let thumbQueue = [];
  let thumbTask = 0;

  // The stage.
  let zoom = 1;
  let look = {x: kCentreX, y: kCentreY};  // the screen point at the stage's centre
  let onion = {previous: false, next: false, before: 1, after: 1, tint: true, wrap: true};
  const tints = new Map();     // "frame tint" -> {source, canvas}
  let playing = false;
  let playFrame = 0;
  let playTick = 0;
  let playRequest = 0;
  let drag = null;
  let readyWaiters = [];
  let openSerial = 0;
  let inputBytes = null;  // the file as opened or last saved: what saving unchanged gives
  let edits = 0;         // origin changes made, for keeping them
  let isReady = false;

  function say(text) {
    message.textContent = text;
  }

  function loadModule() {
    if (modulePromise === null) {
      modulePromise = createWorkbenchModule().then(instance => {
        wasm = instance;
        K = names(wasm.UTF8ToString(wasm._wb_names()));
        infoBuffer = wasm._malloc(4 * K.kInfoFields);
        sizeBuffer = wasm._malloc(8);
        return instance;
      });
    }
    return modulePromise;
  }

  // "NAME VALUE" lines as an object; a name the script uses and the module lacks is an error
  // at once, not a field read as undefined.
  function names(lines) {
    const table = {};
    for (const line of lines.split("\n")) {
      const [key, value] = line.split(" ");
      if (key) table[key] = Number(value);
    }
    return new Proxy(table, {
      get(target, key) {
        if (typeof key === "string" && !(key in target)) {
          throw new Error(`the workbench module has no ${key}`);
        }
        return target[key];
      },
    });
  }

  function text(pointer) {
    return wasm.UTF8ToString(pointer);
  }

  function clampInt32(v) {
    return Math.min(kInt32Max, Math.max(kInt32Min, v));
  }

  function editable(i) {
    const f = frames.at(i);
    return f !== undefined && f.load === K.kLoaded;
  }

  function changed(i) {
    const f = frames.at(i);
    return f.x !== f.x0 || f.y !== f.y0;
  }

  function markReady() {
    isReady = true;
    const waiters = readyWaiters;
    readyWaiters = [];
    for (const resolve of waiters) resolve();
  }

  // ----- opening --------------------------------------------------------------------------------
  function forget() {
    stopPlaying();
    frames = new FrameTable(0);
    changedCount = 0;
    focus = -1;
    anchor = -1;
    selected = new Set();
    undoStack = [];
    redoStack = [];
    look = {x: kCentreX, y: kCentreY};
    inputBytes = null;
    syncScroll();
    pictures.clear();
    tints.clear();
    thumbs.clear();
    thumbQueue = [];
    for (const row of rows.values()) row.remove();
    rows.clear();
    stripSize.style.height = "0px";
    strip.removeAttribute("aria-activedescendant");
  }

  // Opens `bytes` (a Uint8Array) as the sprite file `fileName`; false when the reader refuses
  // it, which is said, with nothing of the file before left on the page.
  // `origins` (x, y a frame, as kept()) are set once it is open, as one step to undo.
  async function open(fileName, bytes, origins) {
    isReady = false;
    forget();
    name = fileName;
    render();
    const serial = ++openSerial;
    const instance = await loadModule();
    if (serial !== openSerial) return false;  // another file came meanwhile
    const at = instance._malloc(Math.max(1, bytes.length));
    if (at === 0) {
      clear(`${fileName} cannot be opened: it is larger than this page's memory holds.`);
      return false;
    }
    instance.HEAPU8.set(bytes, at);
    if (!instance._wb_open(at, bytes.length)) {
      const reason = text(instance._wb_open_reason());
      name = "";
      update();
      say(`${fileName} cannot be opened: ${reason}.`);
      dropKept();
      markReady();
      return false;
    }
    inputBytes = bytes;
    const count = instance._wb_frames();
    const info = infoBuffer >> 2;
    frames = new FrameTable(count);
    const reasons = new Map();
    for (let i = 0; i < count; ++i) {
      instance._wb_frame_info(i, infoBuffer);
      const heap = instance.HEAP32;
      const load = heap[info + K.kInfoLoad];
      if (load !== K.kLoaded && !reasons.has(load)) {
        reasons.set(load, text(instance._wb_load_reason(load)));
      }
      frames.load[i] = load;
      frames.width[i] = heap[info + K.kInfoWidth];
      frames.height[i] = heap[info + K.kInfoHeight];
      frames.x[i] = frames.x0[i] = heap[info + K.kInfoOriginX];
      frames.y[i] = frames.y0[i] = heap[info + K.kInfoOriginY];
      frames.paletteAt[i] = heap[info + K.kInfoPaletteOffset];
      frames.offset[i] = heap[info + K.kInfoOffset];
      frames.pixelBytes[i] = heap[info + K.kInfoPixelBytes];
      frames.paletteBytes[i] = heap[info + K.kInfoPaletteBytes];
    }
    frames.reasons = reasons;
    stripSize.style.height = `${Math.min(count * kRowHeight, kMostStripPx)}px`;
    scrollStrip(0);
    measureStrip();
    if (count > 0) {
      select(0, {});
    } else {
      update();
    }
    say(`${fileName}: ${count} frame${count === 1 ? "" : "s"}.`);
    if (origins && origins.length === 2 * count) {
      change(Array.from({length: count}, (_, i) => i),
             f => [origins[2 * f.i], origins[2 * f.i + 1]]);
      say(`Restored ${fileName}: ${changedCount} changed frame${changedCount === 1 ? "" : "s"}.`);
    }
    markReady();
    return true;
  }

  // No file: `reason` said, the stage and the strip empty.
  function clear(reason) {
    forget();
    name = "";
    update();
    say(reason);
    markReady();
  }

  // ----- kept in this browser ------------------------------------------------------------------
  // The file the page opened and the origins given to it, in IndexedDB: the file when it is
  // opened or saved, the origins a moment after each edit, so that a reload or a crash loses
  // neither. Read back once, when the page starts (kept()), before anything is written.
  const kStore = "kept";
  const kKeepDelayMs = 200;
  let database = null;    // Promise of the IDBDatabase, or of null where there is none
  let storeChain = null;  // the writes, in order, after the first read
  let keptId = 0;         // the file kept now
  let keptEdits = 0;
  let keepTimer = 0;

  function openDatabase() {
    if (database === null) {
      database = new Promise(resolve => {
        let request;
        try {
          request = indexedDB.open("qrv-workbench", 1);
        } catch (error) {
          resolve(null);
          return;
        }
        request.onupgradeneeded = () => request.result.createObjectStore(kStore);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
        request.onblocked = () => resolve(null);
      });
    }
    return database;
  }

  // Runs `act(store)` in a transaction; resolves with its request's result (undefined when
  // the browser keeps nothing).
  async function inStore(mode, act) {
    const db = await openDatabase();
    if (!db) return undefined;
    return new Promise(resolve => {
      let request;
      try {
        const transaction = db.transaction(kStore, mode);
        request = act(transaction.objectStore(kStore));
        transaction.oncomplete = () => resolve(request.result);
        transaction.onerror = transaction.onabort = () => resolve(undefined);
      } catch (error) {
        resolve(undefined);
      }
    });
  }

  const keptAtStart = (async () => {
    const file = await inStore("readonly", store => store.get("file"));
    const edited = await inStore("readonly", store => store.get("origins"));
    if (!file || !(file.bytes instanceof Uint8Array)) return null;
    const origins = edited && edited.id === file.id ? edited.origins : null;
    return {name: file.name, bytes: file.bytes, origins, changed: origins ? edited.changed : 0};
  })();
  storeChain = keptAtStart.catch(() => null);

  function write(act) {
    storeChain = storeChain.then(() => inStore("readwrite", act)).catch(() => {});
  }

  // The file the page holds now, as opened: its edits are kept from here on.
  function keep(fileName, bytes) {
    clearTimeout(keepTimer);
    keepTimer = 0;
    keptId = Date.now() + Math.random();
    keptEdits = edits;
    const record = {id: keptId, name: fileName, bytes};
    write(store => {
      store.delete("origins");
      return store.put(record, "file");
    });
  }

  function keepOriginsSoon() {
    keptEdits = edits;
    if (keepTimer === 0) keepTimer = setTimeout(keepOrigins, kKeepDelayMs);
  }

  function keepOrigins() {
    keepTimer = 0;
    if (keptId === 0 || name === "") return;
    const count = frames.length;
    const origins = new Int32Array(2 * count);
    for (let i = 0; i < count; ++i) {
      origins[2 * i] = frames.x[i];
      origins[2 * i + 1] = frames.y[i];
    }
    const record = {id: keptId, origins, changed: changedCount};
    write(store => store.put(record, "origins"));
  }

  // A file the reader refuses is not offered back.
  // Edits of the last moment are written as the page goes.
  window.addEventListener("pagehide", () => {
    if (keepTimer !== 0) {
      clearTimeout(keepTimer);
      keepOrigins();
    }
  });

  function dropKept() {
    keptId = 0;
    write(store => {
      store.delete("origins");
      return store.delete("file");
    });
  }

  // ----- the stage ------------------------------------------------------------------------------
  // Device pixels a sprite pixel takes at zoom 1: one CSS pixel, as a whole number of device
  // pixels so that pixels stay sharp.
  function baseScale() {
    return Math.max(1, Math.floor(window.devicePixelRatio || 1));
  }

  // The stage's picture: the screen point `look` (sprite pixels of the viewer's screen, the
  // crosshair at kCentreX, kCentreY) at the canvas's centre, a sprite pixel `scale` device
  // pixels; (left, top) is where the screen's pixel (0, 0) starts.
  function geometry() {
    const width = stage.width;
    const height = stage.height;
    const scale = baseScale() * zoom;
    const left = Math.round(width / 2 - look.x * scale);
    const top = Math.round(height / 2 - look.y * scale);
    return {width, height, scale, left, top};
  }

  // The stage fills the room: the width of its column and, beside the strip, the height the
  // window leaves below the bar and above the controls; on a narrow window (a phone) a part
  // of the height, so that the strip below it shows too.
  function fit() {
    if (view.hidden) return;
    const ratio = window.devicePixelRatio || 1;
    const narrow = window.matchMedia ? window.matchMedia("(max-width: 760px)").matches
                                     : window.innerWidth <= 760;
    let height;
    if (narrow) {
      height = Math.round(Math.min(stageBox.clientWidth * 3 / 4, window.innerHeight * 0.42));
    } else {
      const top = stageBox.getBoundingClientRect().top + window.scrollY;
      const below = stageMain.offsetHeight - stageBox.offsetHeight;
      height = Math.floor(window.innerHeight - top - below - 16);
    }
    stageBox.style.height = `${Math.max(200, height)}px`;
    const width = Math.max(1, Math.round(stageBox.clientWidth * ratio));
    const deviceHeight = Math.max(1, Math.round(stageBox.clientHeight * ratio));
    stage.style.width = `${width / ratio}px`;
    stage.style.height = `${deviceHeight / ratio}px`;
    if (stage.width !== width || stage.height !== deviceHeight) {
      stage.width = width;
      stage.height = deviceHeight;
    }
    syncScroll();
    measureStrip();
    layoutStrip();
    render();
  }

  // ----- panning: the stage box's scroll bars over a room the size of what may be looked at -----
  // The room: the viewer's screen and the view, and a view's size beyond them on every side.
  let room = {x0: 0, y0: 0};
  let scrollSet = {left: -1, top: -1};

  function syncScroll() {
    const g = geometry();
    const ratio = window.devicePixelRatio || 1;
    const spanX = g.width / g.scale;
    const spanY = g.height / g.scale;
    const bound = 1 << 22;
    const x0 = Math.max(-bound, Math.min(0, look.x - spanX / 2) - spanX);
    const y0 = Math.max(-bound, Math.min(0, look.y - spanY / 2) - spanY);
    const x1 = Math.min(bound, Math.max(kScreenWidth, look.x + spanX / 2) + spanX);
    const y1 = Math.min(bound, Math.max(kScreenHeight, look.y + spanY / 2) + spanY);
    room = {x0, y0};
    const css = g.scale / ratio;
    stageRoom.style.width = `${Math.ceil((x1 - x0) * css)}px`;
    stageRoom.style.height = `${Math.ceil((y1 - y0) * css)}px`;
    const left = Math.max(0, ((look.x - x0) * g.scale - g.width / 2) / ratio);
    const top = Math.max(0, ((look.y - y0) * g.scale - g.height / 2) / ratio);
    stageBox.scrollLeft = left;
    stageBox.scrollTop = top;
    scrollSet = {left, top};
  }

  // A person's scrolling (the scroll bars, two fingers on a trackpad) moves the view.
  function scrolled() {
    const left = stageBox.scrollLeft;
    const top = stageBox.scrollTop;
    if (Math.abs(left - scrollSet.left) < 1 && Math.abs(top - scrollSet.top) < 1) return;
    scrollSet = {left, top};
    const g = geometry();
    const ratio = window.devicePixelRatio || 1;
    look.x = room.x0 + (left * ratio + g.width / 2) / g.scale;
    look.y = room.y0 + (top * ratio + g.height / 2) / g.scale;
    render();
  }

  // Moves the view by (dx, dy) device pixels of the canvas.
  function pan(dx, dy) {
    const scale = geometry().scale;
    look.x -= dx / scale;
    look.y -= dy / scale;
    syncScroll();
    render();
  }

  // Zoom `z`, the screen point under canvas pixel (ax, ay) staying where it is (the canvas's
  // centre when not given).
  function zoomAt(z, ax, ay) {
    z = Math.max(1, Math.min(kMostZoom, z));
    const g = geometry();
    if (ax === undefined) {
      ax = g.width / 2;
      ay = g.height / 2;
    }
    const px = (ax - g.left) / g.scale;
    const py = (ay - g.top) / g.scale;
    zoom = z;
    const scale = baseScale() * zoom;
    look.x = px - (ax - g.width / 2) / scale;
    look.y = py - (ay - g.height / 2) / scale;
    syncScroll();
    update();
  }

  // Fit: the chosen frames whole (their union), at the largest whole zoom that shows it.
  function fitChosen() {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    const targets = selected.size > 0 ? selected : new Set([focus]);
    for (const i of targets) {
      const f = frames.at(i);
      if (!f || f.load !== K.kLoaded || f.width <= 0 || f.height <= 0) continue;
      x0 = Math.min(x0, kCentreX + f.x);
      y0 = Math.min(y0, kCentreY + f.y);
      x1 = Math.max(x1, kCentreX + f.x + f.width);
      y1 = Math.max(y1, kCentreY + f.y + f.height);
    }
    if (x0 === Infinity) {
      x0 = x1 = kCentreX;
      y0 = y1 = kCentreY;
    }
    const g = geometry();
    const base = baseScale();
    const most = Math.floor(Math.min(g.width / ((x1 - x0) * base), g.height / ((y1 - y0) * base)));
    zoom = Math.max(1, Math.min(kMostZoom, Number.isFinite(most) ? most : kMostZoom));
    look.x = (x0 + x1) / 2;
    look.y = (y0 + y1) / 2;
    syncScroll();
    update();
  }

  // The picture of frame i for drawing: a canvas, or for a frame too large for one its RGBA
  // bytes; null for a frame without pixels or one the reader refuses.
  function picture(i) {
    if (pictures.has(i)) {
      const kept = pictures.get(i);
      pictures.delete(i);
      pictures.set(i, kept);
      return kept;
    }
    const f = frames.at(i);
    let made = null;
    if (f.load === K.kLoaded && f.width > 0 && f.height > 0) {
      const at = wasm._wb_frame_rgba(i);
      if (at !== 0) {
        const bytes = f.width * f.height * 4;
        if (f.width <= kLargestCanvas && f.height <= kLargestCanvas) {
          const canvas = document.createElement("canvas");
          canvas.width = f.width;
          canvas.height = f.height;
          const pixels = new Uint8ClampedArray(wasm.HEAPU8.buffer, at, bytes);
          canvas.getContext("2d").putImageData(new ImageData(pixels, f.width, f.height), 0, 0);
          made = {canvas};
        } else {
          made = {rgba: wasm.HEAPU8.slice(at, at + bytes)};
        }
      }
    }
    pictures.set(i, made);
    if (pictures.size > kFramesKept) pictures.delete(pictures.keys().next().value);
    return made;
  }

  // The onion skin: up to three frames before and after, the farthest faintest, each side in
  // its own tint when asked; past either end the other end's frames when it wraps.
  function drawOnion(g, shown) {
    const count = frames.length;
    const drawn = new Set([shown]);
    for (const [on, side, many, tint] of [[onion.previous, -1, onion.before, kTintBefore],
                                          [onion.next, 1, onion.after, kTintAfter]]) {
      if (!on) continue;
      for (let d = many; d >= 1; --d) {
        let j = shown + side * d;
        if (onion.wrap) {
          j = ((j % count) + count) % count;
        } else if (j < 0 || j >= count) {
          continue;
        }
        if (drawn.has(j)) continue;
        drawn.add(j);
        drawFrame(g, j, kOnionAlpha - kOnionFade * (d - 1), onion.tint ? tint : null);
      }
    }
  }

  // Frame i's picture in `tint` (its shape filled half with the colour), kept like pictures.
  function tinted(i, source, tint) {
    const key = `${i} ${tint}`;
    const kept = tints.get(key);
    if (kept && kept.source === source) return kept.canvas;
    const canvas = document.createElement("canvas");
    canvas.width = source.width;
    canvas.height = source.height;
    const g = canvas.getContext("2d");
    g.drawImage(source, 0, 0);
    g.globalCompositeOperation = "source-atop";
    g.fillStyle = tint;
    g.fillRect(0, 0, canvas.width, canvas.height);
    tints.set(key, {source, canvas});
    if (tints.size > 2 * kFramesKept) tints.delete(tints.keys().next().value);
    return canvas;
  }

  function drawFrame(g, i, alpha, tint) {
    const f = frames.at(i);
    const shown = picture(i);
    if (!shown) return;
    const x = g.left + (kCentreX + f.x) * g.scale;
    const y = g.top + (kCentreY + f.y) * g.scale;
    context.globalAlpha = alpha;
    if (shown.canvas) {
      const source = tint ? tinted(i, shown.canvas, tint) : shown.canvas;
      context.drawImage(source, x, y, f.width * g.scale, f.height * g.scale);
    } else {
      // Only the part in view, one canvas of it.
      const x0 = Math.max(0, Math.floor(-x / g.scale));
      const y0 = Math.max(0, Math.floor(-y / g.scale));
      const x1 = Math.min(f.width, Math.ceil((g.width - x) / g.scale));
      const y1 = Math.min(f.height, Math.ceil((g.height - y) / g.scale));
      if (x1 > x0 && y1 > y0) {
        const part = new ImageData(x1 - x0, y1 - y0);
        for (let row = y0; row < y1; ++row) {
          const from = (row * f.width + x0) * 4;
          part.data.set(shown.rgba.subarray(from, from + (x1 - x0) * 4), (row - y0) * (x1 - x0) * 4);
        }
        const canvas = document.createElement("canvas");
        canvas.width = x1 - x0;
        canvas.height = y1 - y0;
        canvas.getContext("2d").putImageData(part, 0, 0);
        context.drawImage(canvas, x + x0 * g.scale, y + y0 * g.scale, canvas.width * g.scale,
                          canvas.height * g.scale);
      }
    }
    context.globalAlpha = 1;
  }

  function render() {
    const start = measuring ? performance.now() : 0;
    draw();
    if (measuring) performance.measure("qrv-stage", {start, end: performance.now()});
  }

  function draw() {
    const g = geometry();
    context.imageSmoothingEnabled = false;
    context.globalAlpha = 1;
    context.fillStyle = "#000";
    context.fillRect(0, 0, g.width, g.height);
    if (name === "") return;
    // The crosshair, a sprite pixel wide, across the whole stage.
    context.fillStyle = kCrosshair;
    context.fillRect(0, g.top + kCentreY * g.scale, g.width, g.scale);
    context.fillRect(g.left + kCentreX * g.scale, 0, g.scale, g.height);
    const shown = playing ? playFrame : focus;
    if (shown >= 0 && shown < frames.length) {
      if (!playing && frames.length > 1) drawOnion(g, shown);
      drawFrame(g, shown, 1);
    }
    if (zoom >= kGridFromZoom) drawGrid(g);
  }

  // Lines between the sprite pixels, faint, for zoom 4 and more.
  function drawGrid(g) {
    context.fillStyle = "rgba(128, 128, 128, 0.3)";
    const startX = ((g.left % g.scale) + g.scale) % g.scale;
    for (let x = startX; x < g.width; x += g.scale) context.fillRect(x, 0, 1, g.height);
    const startY = ((g.top % g.scale) + g.scale) % g.scale;
    for (let y = startY; y < g.height; y += g.scale) context.fillRect(0, y, g.width, 1);
  }

  // ----- the strip ------------------------------------------------------------------------------
  function describe(i) {
    const f = frames.at(i);
    if (f.load !== K.kLoaded) return `refused: ${f.reason}`;
    const size = f.width === 0 || f.height === 0 ? "empty" : `${f.width}\u00d7${f.height}`;
    return `${size}, origin ${f.x}, ${f.y}, ${f.palette}`;
  }

  // A short word on a frame the end of the file cuts short, for its row.
  function cutNote(f) {
    const pixels = f.width * f.height;
    return f.pixelBytes < pixels ? `${f.pixelBytes} of ${pixels} pixel bytes in the file`
                                 : `${f.paletteBytes} of 768 palette bytes in the file`;
  }

  // Writes only what differs, so that a row that stays the same costs the page no layout.
  function fillRow(row, i) {
    const f = frames.at(i);
    const isChanged = f.load === K.kLoaded && changed(i);
    const chosen = selected.has(i) ? "true" : "false";
    if (row.getAttribute("aria-selected") !== chosen) row.setAttribute("aria-selected", chosen);
    if (row.classList.contains("focus") !== (i === focus)) row.classList.toggle("focus");
    const shown = playing && i === playFrame;
    if (row.classList.contains("shown") !== shown) row.classList.toggle("shown");
    if (row.classList.contains("changed") !== isChanged) row.classList.toggle("changed");
    if (row.classList.contains("refused") !== (f.load !== K.kLoaded)) row.classList.toggle("refused");
    const isCut = f.cut !== "";
    if (row.classList.contains("cut") !== isCut) row.classList.toggle("cut");
    const about = describe(i);
    if (row.about.textContent !== about) row.about.textContent = about;
    const mark = [isChanged ? "changed" : "", isCut ? `cut short: ${cutNote(f)}` : ""]
                     .filter(Boolean).join("; ");
    if (row.mark.textContent !== mark) row.mark.textContent = mark;
  }

  function makeRow(i) {
    const row = document.createElement("div");
    row.className = "frame";
    row.id = `wb-frame-${i}`;
    row.setAttribute("role", "option");
    row.setAttribute("aria-posinset", String(i + 1));
    row.setAttribute("aria-setsize", String(frames.length));
    row.dataset.index = String(i);
    const thumb = document.createElement("canvas");
    thumb.className = "thumb";
    thumb.width = 1;
    thumb.height = 1;
    thumb.setAttribute("aria-hidden", "true");
    const index = document.createElement("span");
    index.className = "index";
    index.textContent = `frame ${i}`;
    const about = document.createElement("span");
    about.className = "about";
    const mark = document.createElement("span");
    mark.className = "mark";
    row.append(thumb, index, about, mark);
    row.about = about;
    row.mark = mark;
    row.thumb = thumb;
    fillRow(row, i);
    return row;
  }

  // The strip's scroll position and height, kept here: reading them from the page after a
  // change would make it lay itself out at once, in the middle of an event.
  let stripTop = 0;     // the strip's scroll position
  let stripHeight = 0;
  let listTop = 0;      // where the view starts in the whole list, count x kRowHeight pixels

  // List pixels a strip pixel of scrolling moves: 1 unless the list is taller than the strip.
  function stripRatio() {
    const list = frames.length * kRowHeight;
    const laid = Math.min(list, kMostStripPx);
    return laid > stripHeight ? Math.max(1, (list - stripHeight) / (laid - stripHeight)) : 1;
  }

  function measureStrip() {
    stripTop = strip.scrollTop;
    stripHeight = strip.clientHeight;
    listTop = stripTop * stripRatio();
  }

  // Scrolls the view to list position `top`.
  function scrollStrip(top) {
    listTop = Math.max(0, top);
    stripTop = listTop / stripRatio();
    strip.scrollTop = stripTop;
  }

  // The rows in view (and a few around them) exist; the others do not.
  function layoutStrip() {
    if (view.hidden) return;
    const count = frames.length;
    const first = Math.max(0, Math.floor(listTop / kRowHeight) - kRowsAround);
    const last = Math.min(count - 1,
                          Math.ceil((listTop + stripHeight) / kRowHeight) + kRowsAround);
    for (const [i, row] of rows) {
      if (i < first || i > last) {
        row.remove();
        rows.delete(i);
      }
    }
    for (let i = first; i <= last; ++i) {
      if (rows.has(i)) continue;
      const row = makeRow(i);
      row.top = null;
      rows.set(i, row);
      stripSize.appendChild(row);
      if (thumbs.has(i)) {
        putThumb(row, thumbs.get(i));
      } else {
        thumbQueue.push(i);
      }
    }
    // Each row where the list puts it, in the strip's pixels.
    for (const [i, row] of rows) {
      const top = Math.round(stripTop + i * kRowHeight - listTop);
      if (row.top !== top) {
        row.top = top;
        row.style.top = `${top}px`;
      }
    }
    if (thumbQueue.length > 0 && thumbTask === 0) thumbTask = requestAnimationFrame(drawThumbs);
  }

  function putThumb(row, source) {
    const thumb = row.thumb;
    if (!source) {
      thumb.classList.add("none");
      return;
    }
    thumb.width = source.width;
    thumb.height = source.height;
    thumb.getContext("2d").drawImage(source, 0, 0);
  }

  // Thumbnails of the rows in view, a few milliseconds' worth each refresh.
  function drawThumbs() {
    thumbTask = 0;
    const ratio = window.devicePixelRatio || 1;
    const box = Math.round(kThumbBox * ratio);
    const until = performance.now() + 6;
    while (thumbQueue.length > 0 && performance.now() < until) {
      const i = thumbQueue.shift();
      const row = rows.get(i);
      if (!row || thumbs.has(i) || i >= frames.length) continue;
      let canvas = null;
      const at = editable(i) ? wasm._wb_thumbnail(i, box, sizeBuffer) : 0;
      if (at !== 0) {
        const w = wasm.HEAP32[sizeBuffer >> 2];
        const h = wasm.HEAP32[(sizeBuffer >> 2) + 1];
        canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = h;
        const pixels = new Uint8ClampedArray(wasm.HEAPU8.buffer, at, w * h * 4);
        canvas.getContext("2d").putImageData(new ImageData(pixels, w, h), 0, 0);
      }
      thumbs.set(i, canvas);
      if (thumbs.size > kThumbsKept) thumbs.delete(thumbs.keys().next().value);
      putThumb(row, canvas);
    }
    if (thumbQueue.length > 0) thumbTask = requestAnimationFrame(drawThumbs);
  }

  function refreshRows() {
    for (const [i, row] of rows) fillRow(row, i);
  }

  function scrollIntoStrip(i) {
    const top = i * kRowHeight;
    if (top < listTop) {
      scrollStrip(top);
    } else if (top + kRowHeight > listTop + stripHeight) {
      scrollStrip(top + kRowHeight - stripHeight);
    }
    layoutStrip();
  }

  // ----- selection ------------------------------------------------------------------------------
  // Makes frame i the one on the stage: alone, or with `range` (Shift) from the anchor, or
  // added to or taken from the selection (`toggle`, Ctrl).
  function select(i, {range = false, toggle = false} = {}) {
    if (frames.length === 0) return;
    i = Math.max(0, Math.min(frames.length - 1, i));
    if (range && anchor >= 0) {
      const [a, b] = anchor <= i ? [anchor, i] : [i, anchor];
      selected = new Set();
      for (let k = a; k <= b; ++k) selected.add(k);
    } else if (toggle) {
      if (selected.has(i) && selected.size > 1) {
        selected.delete(i);
      } else {
        selected.add(i);
      }
      anchor = i;
    } else {
      selected = new Set([i]);
      anchor = i;
    }
    focus = i;
    scrollIntoStrip(i);
    update();
  }

  function selectAll() {
    selected = new Set(Array.from({length: frames.length}, (_, i) => i));
    update();
  }

  // ----- origins --------------------------------------------------------------------------------
  function setOrigin(i, x, y) {
    ++edits;
    const f = frames.at(i);
    const was = changed(i);
    f.x = x;
    f.y = y;
    changedCount += (changed(i) ? 1 : 0) - (was ? 1 : 0);
  }

  // Applies `changes` ([frame, x, y, x, y]: from and to) in `direction` (1 forward, -1 back).
  function applyChanges(changes, direction) {
    for (const [i, fx, fy, tx, ty] of changes) {
      if (direction > 0) {
        setOrigin(i, tx, ty);
      } else {
        setOrigin(i, fx, fy);
      }
    }
  }

  // One undoable step: each frame of `targets` gets the origin `to(frame)`.
  function change(targets, to) {
    const changes = [];
    for (const i of targets) {
      if (!editable(i)) continue;
      const f = frames.at(i);
      const [x, y] = to(f);
      const nx = clampInt32(x);
      const ny = clampInt32(y);
      if (nx !== f.x || ny !== f.y) changes.push([i, f.x, f.y, nx, ny]);
    }
    if (changes.length === 0) return false;
    applyChanges(changes, 1);
    undoStack.push(changes);
    redoStack = [];
    update();
    return true;
  }

  function editableSelection() {
    return [...selected].filter(editable).sort((a, b) => a - b);
  }

  function nudge(dx, dy) {
    change(editableSelection(), f => [f.x + dx, f.y + dy]);
  }

  // A whole number from a field, or null for an empty or broken one.
  function whole(field) {
    const value = Number(field.value);
    return field.value.trim() !== "" && Number.isInteger(value) ? value : null;
  }

  function plural(count, word) {
    return `${count} ${word}${count === 1 ? "" : "s"}`;
  }

  // The presets, each one step to undo, on every chosen frame.
  function toBottomCentre() {
    // The feet on the crosshair, x = -floor(w / 2), y = -h; raised by N pixels, y = -h - N.
    const raise = whole(raiseField) ?? 0;
    const targets = editableSelection();
    const moved = change(targets, f => [-Math.floor(f.width / 2), -f.height - raise]);
    if (moved) {
      say(`${plural(targets.length, "origin")} set to bottom-centre` +
          `${raise !== 0 ? `, raised by ${raise}` : ""}.`);
    }
  }

  function toCentre() {
    const targets = editableSelection();
    const moved = change(targets, f => [-Math.floor(f.width / 2), -Math.floor(f.height / 2)]);
    if (moved) say(`${plural(targets.length, "origin")} set to the frame's centre.`);
  }

  function asFrame() {
    const k = whole(asFrameField);
    if (k === null || k < 0 || k >= frames.length || !editable(k)) {
      say(`As frame: give the number of a frame the reader takes, 0\u2013${frames.length - 1}.`);
      return;
    }
    const {x, y} = frames.at(k);
    const targets = editableSelection();
    if (change(targets, () => [x, y])) {
      say(`${plural(targets.length, "origin")} set as frame ${k}'s: ${x}, ${y}.`);
    }
  }

  function shiftChosen() {
    const dx = whole(shiftX) ?? 0;
    const dy = whole(shiftY) ?? 0;
    const targets = editableSelection();
    if (change(targets, f => [f.x + dx, f.y + dy])) {
      say(`${plural(targets.length, "origin")} shifted by ${dx}, ${dy}.`);
    }
  }

  function undo() {
    const changes = undoStack.pop();
    if (!changes) return;
    applyChanges(changes, -1);
    redoStack.push(changes);
    update();
    say(`Undone: ${changes.length} origin${changes.length === 1 ? "" : "s"}.`);
  }

  function redo() {
    const changes = redoStack.pop();
    if (!changes) return;
    applyChanges(changes, 1);
    undoStack.push(changes);
    update();
    say(`Redone: ${changes.length} origin${changes.length === 1 ? "" : "s"}.`);
  }

  // The field's value is the origin of every chosen frame (the shift control moves them).
  function fromField(field, axis) {
    if (!editable(focus)) return;
    // An empty or broken field changes nothing; leaving it shows the origin again.
    const value = whole(field);
    if (value === null) return;
    const targets = editableSelection();
    if (!targets.includes(focus)) targets.push(focus);
    change(targets, g => axis === "x" ? [value, g.y] : [g.x, value]);
  }

  // ----- saving ---------------------------------------------------------------------------------
  // The file as it would be saved: the writer's or the input's layout with the origins set.
  // {bytes, how} or {error}.
  function saved() {
    const count = frames.length;
    const at = wasm._malloc(Math.max(1, 8 * count));
    const heap = wasm.HEAP32;
    for (let i = 0; i < count; ++i) {
      heap[(at >> 2) + 2 * i] = frames.at(i).x;
      heap[(at >> 2) + 2 * i + 1] = frames.at(i).y;
    }
    const result = wasm._wb_save(at);
    wasm._free(at);
    if (result === 0) return {error: text(wasm._wb_open_reason())};
    const size = wasm._wb_saved_size();
    return {bytes: wasm.HEAPU8.slice(result, result + size), how: wasm._wb_saved_how()};
  }

  function save() {
    if (name === "" || !wasm) return;
    const result = saved();
    if (result.error) {
      say(`${name} was not saved: ${result.error}.`);
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([result.bytes], {type: "application/octet-stream"}));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    // What was saved is what the file is now.
    frames.x0.set(frames.x);
    frames.y0.set(frames.y);
    inputBytes = result.bytes;
    keep(name, result.bytes);
    changedCount = 0;
    const how = result.how === K.kSaveWriter ? "written by the sprite writer"
        : result.how === K.kSaveKept
        ? "the file's own layout kept (it is not laid out as the writer lays out files), only its origins changed"
        : "written by the sprite writer, each frame with a header of its own";
    update();
    say(`Saved ${name} (${result.bytes.length} bytes): ${how}.`);
  }

  // ----- export and pack: qrvtool in the page (tools.js, loaded when first used) -------------
  let toolsLoaded = null;

  function tools() {
    if (toolsLoaded === null) {
      toolsLoaded = new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = "tools.js";
        script.onload = () => resolve(window.qrvTools);
        script.onerror = () => {
          toolsLoaded = null;
          reject(new Error("tools.js could not be loaded"));
        };
        document.head.appendChild(script);
      });
    }
    return toolsLoaded;
  }

  // Frames as qrvtool's --frames takes them: ranges joined by commas.
  function frameList(indices) {
    const parts = [];
    for (let k = 0; k < indices.length; ++k) {
      let end = k;
      while (end + 1 < indices.length && indices[end + 1] === indices[end] + 1) ++end;
      parts.push(end > k ? `${indices[k]}-${indices[end]}` : String(indices[k]));
      k = end;
    }
    return parts.join(",");
  }

  // What `qrvtool export NAME --format FORMAT` writes for the open file as it would be saved
  // (every frame, or `frames`, a list of indices): [{name, bytes}].
  async function exportFiles(format, frames) {
    if (name === "" || !wasm) throw new Error("no sprite file is open");
    // Unchanged, the file is the one opened (or saved): no need to write it again.
    const file = changedCount === 0 && inputBytes ? {bytes: inputBytes} : saved();
    if (file.error) throw new Error(file.error);
    const t = await tools();
    const input = t.safe(name);
    const args = ["export", input, "--format", String(format), "--output", "out"];
    if (frames && frames.length > 0) args.push("--frames", frameList(frames));
    const result = await t.run(args, [{name: input, bytes: file.bytes}]);
    if (result.status !== 0) {
      throw new Error(result.output.trim() || `qrvtool export ended with status ${result.status}`);
    }
    return result.files;
  }

  // What `qrvtool pack NAMES... --output out/NAME.qrv` writes for `files` ([{name, bytes}]):
  // {name, bytes (null when it wrote nothing), status, messages}.
  async function pack(files) {
    const t = await tools();
    const names = files.map(f => t.safe(f.name));
    const first = names[0] || "packed";
    const packed = `${first.replace(/\.[^.]*$/, "").replace(/[_-]?\d+$/, "") || "packed"}.qrv`;
    const result = await t.run(["pack", ...names, "--output", `out/${packed}`],
                               files.map((f, i) => ({name: names[i], bytes: f.bytes})));
    const written = result.files.find(f => f.name === packed);
    return {name: packed, bytes: result.status === 0 && written ? written.bytes : null,
            status: result.status, messages: result.output};
  }

  function download(fileName, bytes, type) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], {type}));
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // The Export button: one file for an animation, a zip of the files for the others.
  async function exportChosen() {
    if (name === "") return;
    const format = exportFormat.value;
    const frames = exportFrames.value === "chosen" ? [...selected].sort((a, b) => a - b) : null;
    exportButton.disabled = true;
    say(`Exporting ${name} as ${format}\u2026`);
    try {
      const files = await exportFiles(format, frames);
      const base = name.replace(/\.[^.]*$/, "") || "frames";
      if ((format === "gif" || format === "webp") && files.length === 1) {
        download(files[0].name, files[0].bytes, `image/${format}`);
      } else {
        download(`${base}_${format}.zip`, (await tools()).zip(files), "application/zip");
      }
      say(`Exported ${name}: ${plural(files.length, "file")} as ${format}.`);
    } catch (error) {
      say(`${name} was not exported: ${error.message}`);
    } finally {
      exportButton.disabled = name === "";
    }
  }

  // ----- play -----------------------------------------------------------------------------------
  function retraces() {
    return Math.floor(performance.now() / kRetraceMs);
  }

  function playStep() {
    playRequest = 0;
    if (!playing) return;
    const speed = Number(speedList.value);
    const now = retraces();
    // Key k waits 9 - k retraces a frame; 9 shows one every refresh.
    if (now - playTick >= 9 - speed) {
      playTick = now;
      playFrame = (playFrame + 1) % frames.length;
      // The status and the strip name the frame shown.
      scrollIntoStrip(playFrame);
      update();
    }
    playRequest = requestAnimationFrame(playStep);
  }

  function startPlaying() {
    if (frames.length === 0 || playing) return;
    playing = true;
    playFrame = Math.max(0, focus);
    playTick = retraces();
    playRequest = requestAnimationFrame(playStep);
    update();
  }

  function stopPlaying() {
    if (!playing) return;
    playing = false;
    if (playRequest) cancelAnimationFrame(playRequest);
    playRequest = 0;
    // The selection stays; the frame shown last stays on the stage when it is a chosen one.
    if (selected.has(playFrame)) focus = playFrame;
    if (focus >= 0) scrollIntoStrip(focus);
    update();
  }

  // ----- the page's state on screen -------------------------------------------------------------
  function update() {
    if (edits !== keptEdits) keepOriginsSoon();
    const hasFile = name !== "";
    const canEdit = hasFile && editable(focus) && !playing;
    for (const button of zoomButtons) {
      button.setAttribute("aria-pressed", Number(button.dataset.zoom) === zoom ? "true" : "false");
    }
    onionPrevious.setAttribute("aria-pressed", String(onion.previous));
    onionNext.setAttribute("aria-pressed", String(onion.next));
    onionTint.setAttribute("aria-pressed", String(onion.tint));
    onionWrap.setAttribute("aria-pressed", String(onion.wrap));
    playButton.setAttribute("aria-pressed", String(playing));
    playButton.textContent = playing ? "stop" : "play";
    playButton.disabled = !hasFile || frames.length === 0;
    allButton.disabled = !hasFile || frames.length === 0;
    originX.disabled = !canEdit;
    originY.disabled = !canEdit;
    if (document.activeElement !== originX) originX.value = canEdit ? frames.at(focus).x : "";
    if (document.activeElement !== originY) originY.value = canEdit ? frames.at(focus).y : "";
    const noTargets = !hasFile || playing || editableSelection().length === 0;
    for (const control of [bottomCentre, centreButton, asFrameButton, shiftButton, shiftX,
                           shiftY]) {
      control.disabled = noTargets;
    }
    undoButton.disabled = undoStack.length === 0 || playing;
    redoButton.disabled = redoStack.length === 0 || playing;
    saveButton.disabled = !hasFile || frames.length === 0;
    exportButton.disabled = !hasFile || frames.length === 0;
    saveButton.textContent = changedCount > 0 ? "Save sprite file *" : "Save sprite file";
    if (focus >= 0 && frames.length > 0) {
      strip.setAttribute("aria-activedescendant", `wb-frame-${focus}`);
    } else {
      strip.removeAttribute("aria-activedescendant");
    }
    let state;
    if (!hasFile) {
      state = "No sprite file is open.";
    } else if (frames.length === 0) {
      state = "The file has no frames.";
    } else if (playing) {
      const f = frames.at(playFrame);
      const about = f.load === K.kLoaded ? describe(playFrame) : `refused: ${f.reason}`;
      state = `Playing: frame ${playFrame} of 0\u2013${frames.length - 1}: ${about}.`;
    } else {
      const f = frames.at(focus);
      const about = f.load === K.kLoaded ? describe(focus) : `refused: ${f.reason}`;
      state = `Frame ${focus} of 0\u2013${frames.length - 1}: ${about}${f.cut ? `, ${f.cut}` : ""}.`;
      if (selected.size > 1) state += ` ${selected.size} frames selected.`;
      if (changedCount > 0) {
        state += ` ${changedCount} frame${changedCount === 1 ? "" : "s"} changed.`;
      }
    }
    stageState.textContent = `${state} Zoom ${zoom}\u00d7${playing ? ", playing" : ""}.`;
    refreshRows();
    layoutStrip();
    render();
  }

  function setZoom(z) {
    zoomAt(z);
  }

  // ----- events ---------------------------------------------------------------------------------
  for (const button of zoomButtons) {
    button.addEventListener("click", () => setZoom(Number(button.dataset.zoom)));
  }
  onionPrevious.addEventListener("click", () => {
    onion.previous = !onion.previous;
    update();
  });
  onionNext.addEventListener("click", () => {
    onion.next = !onion.next;
    update();
  });
  onionBefore.addEventListener("change", () => {
    onion.before = Number(onionBefore.value);
    onion.previous = true;
    update();
  });
  onionAfter.addEventListener("change", () => {
    onion.after = Number(onionAfter.value);
    onion.next = true;
    update();
  });
  onionTint.addEventListener("click", () => {
    onion.tint = !onion.tint;
    update();
  });
  onionWrap.addEventListener("click", () => {
    onion.wrap = !onion.wrap;
    update();
  });
  fitButton.addEventListener("click", () => {
    if (name !== "") fitChosen();
  });
  stageBox.addEventListener("scroll", scrolled);
  playButton.addEventListener("click", () => (playing ? stopPlaying() : startPlaying()));
  speedList.addEventListener("change", () => {
    playTick = retraces();
  });
  function showKeys() {
    if (!keysDialog.open) keysDialog.showModal();
  }
  keysButton.addEventListener("click", showKeys);
  bottomCentre.addEventListener("click", toBottomCentre);
  centreButton.addEventListener("click", toCentre);
  asFrameButton.addEventListener("click", asFrame);
  shiftButton.addEventListener("click", shiftChosen);
  for (const field of [shiftX, shiftY]) {
    field.addEventListener("keydown", event => {
      if (event.key === "Enter") shiftChosen();
    });
  }
  asFrameField.addEventListener("keydown", event => {
    if (event.key === "Enter") asFrame();
  });
  raiseField.addEventListener("keydown", event => {
    if (event.key === "Enter") toBottomCentre();
  });
  // For touch, which has no Shift or Ctrl: taps that add and take away, and all at once.
  severalButton.addEventListener("click", () => {
    const on = severalButton.getAttribute("aria-pressed") !== "true";
    severalButton.setAttribute("aria-pressed", String(on));
  });
  allButton.addEventListener("click", () => {
    if (playing) stopPlaying();
    selectAll();
  });
  undoButton.addEventListener("click", undo);
  redoButton.addEventListener("click", redo);
  saveButton.addEventListener("click", save);
  exportButton.addEventListener("click", exportChosen);
  for (const [field, axis] of [[originX, "x"], [originY, "y"]]) {
    field.addEventListener("change", () => fromField(field, axis));
    field.addEventListener("keydown", event => {
      if (event.key === "Enter") fromField(field, axis);
    });
    field.addEventListener("blur", () => update());
  }

  // The wheel: a mouse's notch is one zoom step toward the pointer, and so are a trackpad's
  // pinch deltas (the browser sends them with Ctrl) once they add up to kPinchStep; a
  // trackpad's two-finger scroll (small deltas) scrolls the stage box, which pans.
  let pinch = 0;
  stage.addEventListener("wheel", event => {
    if (name === "") return;
    const notch = event.deltaMode !== 0 ||
        (!event.ctrlKey && event.deltaX === 0 && Math.abs(event.deltaY) >= 50);
    if (!notch && !event.ctrlKey) return;
    event.preventDefault();
    let steps = 0;
    if (notch) {
      steps = event.deltaY < 0 ? 1 : event.deltaY > 0 ? -1 : 0;
    } else {
      pinch += event.deltaY * (event.deltaMode === 0 ? 1 : 16);
      for (; pinch <= -kPinchStep; pinch += kPinchStep) ++steps;
      for (; pinch >= kPinchStep; pinch -= kPinchStep) --steps;
    }
    if (steps === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const box = stage.getBoundingClientRect();
    zoomAt(zoom + steps, (event.clientX - box.left) * ratio, (event.clientY - box.top) * ratio);
  }, {passive: false});

  // Panning by a drag: Space held, or the middle button.
  let spaceHeld = false;
  let panDrag = null;
  stage.addEventListener("keydown", event => {
    if (event.key === " " && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();  // not the page's scrolling
      spaceHeld = true;
      stage.classList.add("panning");
    }
  });
  const letSpaceGo = () => {
    spaceHeld = false;
    if (!panDrag) stage.classList.remove("panning");
  };
  stage.addEventListener("keyup", event => {
    if (event.key === " ") letSpaceGo();
  });
  stage.addEventListener("blur", letSpaceGo);
  // No autoscroll or paste of the middle button over the stage.
  stage.addEventListener("mousedown", event => {
    if (event.button === 1) event.preventDefault();
  });
  function startPan(event) {
    panDrag = {id: event.pointerId, x: event.clientX, y: event.clientY};
    stage.setPointerCapture(event.pointerId);
    stage.classList.add("panning");
    stage.focus({preventScroll: true});
    event.preventDefault();
  }

  // Dragging: the frame follows the pointer by whole sprite pixels; one undo step a drag.
  // Two fingers on a touch screen pan: the second finger ends the first one's drag (as if
  // it had not been), and the view follows the point between them; spread apart or pinched
  // by a third of their distance, they zoom a step toward that point.
  const kPinchRatio = 4 / 3;
  const touches = new Map();  // pointer id -> {x, y}, the fingers on the stage
  let twoFingers = null;      // {x, y}: the point between them when last seen

  function between() {
    const [a, b] = [...touches.values()];
    return {x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, apart: Math.hypot(a.x - b.x, a.y - b.y)};
  }

  stage.addEventListener("pointerdown", event => {
    if (name === "") return;
    if (event.pointerType === "touch") {
      touches.set(event.pointerId, {x: event.clientX, y: event.clientY});
      if (touches.size === 2) {
        if (drag) finishDrag(false);
        stage.setPointerCapture(event.pointerId);
        twoFingers = between();
        event.preventDefault();
        return;
      }
    }
    if (event.button === 1 || (event.button === 0 && spaceHeld)) {
      startPan(event);
      return;
    }
    if (playing || !editable(focus) || event.button !== 0) return;
    const targets = editableSelection();
    if (!targets.includes(focus)) targets.push(focus);
    drag = {
      id: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      start: targets.map(i => [i, frames.at(i).x, frames.at(i).y]),
      dx: 0,
      dy: 0,
    };
    stage.setPointerCapture(event.pointerId);
    stage.focus({preventScroll: true});
    event.preventDefault();
  });
  stage.addEventListener("pointermove", event => {
    if (touches.has(event.pointerId)) {
      touches.set(event.pointerId, {x: event.clientX, y: event.clientY});
      if (twoFingers && touches.size === 2) {
        const ratio = window.devicePixelRatio || 1;
        const now = between();
        pan((now.x - twoFingers.x) * ratio, (now.y - twoFingers.y) * ratio);
        const spread = now.apart / Math.max(1, twoFingers.apart);
        if (spread >= kPinchRatio || spread <= 1 / kPinchRatio) {
          const box = stage.getBoundingClientRect();
          zoomAt(zoom + (spread > 1 ? 1 : -1), (now.x - box.left) * ratio,
                 (now.y - box.top) * ratio);
        } else {
          now.apart = twoFingers.apart;  // the distance a step is measured from
        }
        twoFingers = now;
        return;
      }
    }
    if (panDrag && event.pointerId === panDrag.id) {
      const ratio = window.devicePixelRatio || 1;
      const dx = event.clientX - panDrag.x;
      const dy = event.clientY - panDrag.y;
      panDrag.x = event.clientX;
      panDrag.y = event.clientY;
      pan(dx * ratio, dy * ratio);
      return;
    }
    if (!drag || event.pointerId !== drag.id) return;
    const ratio = window.devicePixelRatio || 1;
    const scale = geometry().scale;
    const dx = Math.round((event.clientX - drag.x) * ratio / scale);
    const dy = Math.round((event.clientY - drag.y) * ratio / scale);
    if (dx === drag.dx && dy === drag.dy) return;
    drag.dx = dx;
    drag.dy = dy;
    for (const [i, x, y] of drag.start) setOrigin(i, clampInt32(x + dx), clampInt32(y + dy));
    render();
  });
  function endDrag(event, keep) {
    if (touches.delete(event.pointerId) && twoFingers) {
      if (touches.size < 2) twoFingers = null;
      return;
    }
    if (panDrag && event.pointerId === panDrag.id) {
      panDrag = null;
      if (!spaceHeld) stage.classList.remove("panning");
      return;
    }
    if (!drag || event.pointerId !== drag.id) return;
    finishDrag(keep);
  }
  // The drag's changes as one step, or (`keep` false) undone as if it had not been.
  function finishDrag(keep) {
    const changes = drag.start.map(([i, x, y]) => [i, x, y, frames.at(i).x, frames.at(i).y])
                        .filter(([, fx, fy, tx, ty]) => fx !== tx || fy !== ty);
    drag = null;
    if (!keep) {
      applyChanges(changes, -1);
    } else if (changes.length > 0) {
      undoStack.push(changes);
      redoStack = [];
    }
    update();
  }
  stage.addEventListener("pointerup", event => endDrag(event, true));
  stage.addEventListener("pointercancel", event => endDrag(event, false));

  stage.addEventListener("keydown", event => {
    const steps = {ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1]};
    const step = steps[event.key];
    if (!step || event.ctrlKey || event.altKey || event.metaKey || playing) return;
    event.preventDefault();
    const by = event.shiftKey ? 8 : 1;
    nudge(step[0] * by, step[1] * by);
  });

  strip.addEventListener("scroll", () => {
    // The page's own scrolling keeps its exact list position; a person's moves it.
    if (Math.abs(strip.scrollTop - stripTop) >= 1) {
      stripTop = strip.scrollTop;
      listTop = stripTop * stripRatio();
    }
    layoutStrip();
  });
  strip.addEventListener("click", event => {
    const row = event.target.closest(".frame");
    if (!row) return;
    if (playing) stopPlaying();
    select(Number(row.dataset.index), {
      range: event.shiftKey,
      toggle: event.ctrlKey || event.metaKey || severalButton.getAttribute("aria-pressed") === "true",
    });
    strip.focus({preventScroll: true});
  });
  strip.addEventListener("keydown", event => {
    if (frames.length === 0) return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      selectAll();
      return;
    }
    const page = Math.max(1, Math.floor(stripHeight / kRowHeight));
    const to = {
      ArrowUp: focus - 1, ArrowDown: focus + 1, Home: 0, End: frames.length - 1,
      PageUp: focus - page, PageDown: focus + page,
    }[event.key];
    if (to === undefined) {
      if (event.key === " " && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        select(focus, {toggle: true});
      }
      return;
    }
    event.preventDefault();
    if (playing) stopPlaying();
    select(to, {range: event.shiftKey});
  });

  // Keys for the whole workbench. Ctrl+S, Ctrl+Z and Ctrl+Shift+Z (Ctrl+Y) are the
  // workbench's everywhere in it, its fields too, whose own undo would undo only their text;
  // Esc in the strip or a field goes back to the stage; the other keys are the workbench's
  // except where a field, a list or a button takes them.
  document.addEventListener("keydown", event => {
    if (view.hidden || keysDialog.open) return;
    const target = event.target;
    const key = event.key.toLowerCase();
    const command = (event.ctrlKey || event.metaKey) && !event.altKey;
    if (command && key === "s") {
      event.preventDefault();
      save();
      return;
    }
    const inField = target instanceof HTMLInputElement || target instanceof HTMLSelectElement;
    if (event.key === "?" && !inField && !command) {
      event.preventDefault();
      showKeys();
      return;
    }
    if (name === "") return;
    if (command && (key === "z" || key === "y")) {
      event.preventDefault();
      if (key === "y" || event.shiftKey) {
        redo();
      } else {
        undo();
      }
      // A field being typed in shows the origin the step left.
      if ((target === originX || target === originY) && editable(focus)) {
        target.value = target === originX ? frames.at(focus).x : frames.at(focus).y;
      }
      return;
    }
    if (event.key === "Escape" && (inField || target === strip) && view.contains(target)) {
      event.preventDefault();
      if (inField) target.blur();
      stage.focus({preventScroll: true});
      return;
    }
    if (inField || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === "Enter") {
      if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement) return;
      playing ? stopPlaying() : startPlaying();
    } else if (event.key === "f" || event.key === "F") {
      fitChosen();
    } else if (event.key === "+" || event.key === "=") {
      setZoom(zoom + 1);
    } else if (event.key === "-") {
      setZoom(zoom - 1);
    } else if (event.key === "," && frames.length > 0) {
      select((focus + frames.length - 1) % frames.length, {});
    } else if (event.key === "." && frames.length > 0) {
      select((focus + 1) % frames.length, {});
    } else {
      return;
    }
    event.preventDefault();
  });

  window.addEventListener("resize", fit);
  if (window.matchMedia) {
    // A new device pixel ratio (the page zoomed, the window moved to another screen).
    const watch = () => {
      const query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      query.addEventListener("change", () => {
        fit();
        watch();
      }, {once: true});
    };
    watch();
  }

  window.qrvWorkbench = {
    open,
    clear,
    keep,
    exportFiles,
    pack,
    // What was kept when the page started: {name, bytes, origins (or null), changed}, or null.
    kept() {
      return keptAtStart.catch(() => null);
    },
    // Lets go of the file and its edits, saying nothing.
    forget() {
      ++openSerial;
      forget();
      name = "";
      update();
    },
    load: loadModule,
    show() {
      view.hidden = false;
      fit();
      update();
    },
    hide() {
      stopPlaying();
      view.hidden = true;
    },
    name() {
      return name;
    },
    dirty() {
      return changedCount > 0;
    },
    // The file as it would be saved now, or null without one.
    bytes() {
      if (name === "" || !wasm) return null;
      if (changedCount === 0 && inputBytes) return inputBytes;
      const result = saved();
      return result.bytes || null;
    },
    ready() {
      return new Promise(resolve => {
        if (isReady) {
          resolve();
        } else {
          readyWaiters.push(resolve);
        }
      });
    },
    state() {
      return {
        name,
        count: frames.length,
        focus,
        selected: [...selected].sort((a, b) => a - b),
        zoom,
        scale: geometry().scale,
        left: geometry().left,
        top: geometry().top,
        width: stage.width,
        height: stage.height,
        playing,
        playFrame,
        onion: {...onion},
        changed: changedCount,
        undo: undoStack.length,
        redo: redoStack.length,
        rows: rows.size,
        memory: wasm ? wasm.HEAPU8.length : 0,
      };
    },
    frame(i) {
      const f = frames.at(i);
      if (!f) return null;
      const {load, reason, width, height, x, y, x0, y0, palette, paletteAt, offset, pixelBytes,
             paletteBytes, cut} = f;
      return {load, reason, width, height, x, y, x0, y0, palette, paletteAt, offset, pixelBytes,
              paletteBytes, cut, changed: changed(i)};
    },
    // The module's numbers by name.
    names() {
      return K ? {...K} : null;
    },
  };
})();
