// The page's DOS view: runs QRVVIEW, compiled to WebAssembly (QRVVIEW.js, createQrv, loaded
// when the view is first shown), on the sprite file the page holds (page.js opens it). Each
// file gets a fresh instance of the program, so a new file needs no reload; the compiled code
// is kept. While no program runs, the picture is cleared and the viewer's buttons are off.
//
// The page drives it through window.qrvDos: start(name, bytes), stop(), and clear(text) for a
// file that could not be read at all.
//
// For scripts, window.qrv offers:
//   qrv.idle()    a Promise resolving when the viewer waits in a key read with no key waiting,
//                 with its picture on the canvas
//   qrv.exited()  a Promise resolving with the program's exit status when it ends
//   qrv.output()  what the program wrote to standard output and standard error
"use strict";

(() => {
  const kWidth = 640;
  const kHeight = 480;
  // Modifier bits of the key table (platform/keys.h KeyModifier): Shift, Caps Lock, Num Lock.
  const kShift = 1 << 0;
  const kCapsLock = 1 << 3;
  const kNumLock = 1 << 4;
  // Keys typed ahead of the program; the keyboard BIOS itself holds 15.
  const kMostQueuedKeys = 64;

  const canvas = document.getElementById("screen");
  const stage = document.getElementById("stage");
  const view = document.getElementById("dos");
  const buttons = document.getElementById("buttons");
  const speed = document.getElementById("dos-speed");
  const opener = document.getElementById("open-button");
  const message = document.getElementById("message");
  const ended = document.getElementById("ended");
  const statusText = document.getElementById("status");
  const printed = document.getElementById("printed");
  const outputText = document.getElementById("output");
  // ?bench: performance measures of each picture from its key read's return on. qrv-picture:
  // to the picture on the canvas. qrv-drawn: to the next key read's return, for a picture the
  // program drew but did not put on the canvas in between (keys typed ahead return at once,
  // and the canvas is drawn at most once a refresh), with no wait for a key in between.
  const measuring = new URLSearchParams(location.search).has("bench");

  function deferred() {
    const d = {settled: false};
    d.promise = new Promise((resolve, reject) => {
      d.resolve = value => {
        d.settled = true;
        resolve(value);
      };
      d.reject = error => {
        d.settled = true;
        reject(error);
      };
    });
    // A run that fails with nobody asking must not report an unhandled rejection.
    d.promise.catch(() => {});
    return d;
  }

  let compiled = null;  // Promise of the WebAssembly.Module
  let session = null;   // the current run of the program
  let exit = deferred();
  let idleWaiters = [];

  let loaded = null;  // Promise of QRVVIEW.js, added to the page when first needed

  function loadProgram() {
    if (loaded === null) {
      loaded = new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = "QRVVIEW.js";
        script.onload = resolve;
        script.onerror = () => reject(new Error("QRVVIEW.js could not be loaded"));
        document.head.appendChild(script);
      });
    }
    return loaded;
  }

  function compile() {
    if (compiled === null) {
      compiled = WebAssembly.compileStreaming(fetch("QRVVIEW.wasm")).catch(() =>
        fetch("QRVVIEW.wasm")
            .then(response => response.arrayBuffer())
            .then(bytes => WebAssembly.compile(bytes)));
    }
    return compiled;
  }

  function say(text) {
    message.textContent = text;
  }

  // The viewer's controls work only while a program runs.
  function enableControls(on) {
    for (const control of buttons.querySelectorAll("button, select")) control.disabled = !on;
  }
  enableControls(false);

  // Nothing of an earlier picture stays once no program shows one.
  function clearPicture() {
    const context = canvas.getContext("2d", {alpha: false, desynchronized: true});
    context.fillStyle = "#000";
    context.fillRect(0, 0, kWidth, kHeight);
    canvas.classList.add("over");
  }

  // ----- the canvas: whole-number scaling, sharp pixels (page.css) ---------------------------
  function fit() {
    if (view.hidden) return;
    const roomX = stage.clientWidth;
    const roomY = window.innerHeight - buttons.offsetHeight - 24;
    // Whole numbers where there is room; smaller than the screen on a phone, never cut off.
    const room = Math.min(roomX / kWidth, Math.max(roomY, kHeight / 2) / kHeight);
    const scale = room >= 1 ? Math.floor(room) : room;
    canvas.style.width = `${kWidth * scale}px`;
    canvas.style.height = `${kHeight * scale}px`;
  }
  window.addEventListener("resize", fit);
  fit();

  // ----- keys --------------------------------------------------------------------------------
  // The BIOS key word of a page key through the program's key table, 0 for none.
  function keyWord(run, code, modifiers) {
    const module = run.module;
    if (!module || run.over || code.length >= 32) return 0;
    const heap = module.HEAPU8;
    for (let i = 0; i < code.length; ++i) heap[run.codeBuffer + i] = code.charCodeAt(i) & 0x7f;
    heap[run.codeBuffer + code.length] = 0;
    return module._qrv_key_word(run.codeBuffer, modifiers);
  }

  // Types a key for the program; false when the program does not take it.
  function type(code, modifiers) {
    const run = session;
    if (run === null || !run.started || run.over) return false;
    const word = keyWord(run, code, modifiers);
    if (word === 0) return false;
    if (run.keys.length < kMostQueuedKeys) run.keys.push(word);
    run.idle = false;
    if (run.module.qrvWake) run.module.qrvWake();
    return true;
  }

  canvas.addEventListener("keydown", event => {
    // Ctrl+M leaves the picture, which takes every other key, Tab too, as on a PC.
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.code === "KeyM") {
      event.preventDefault();
      buttons.querySelector("button:not([disabled])")?.focus();
      return;
    }
    // Browser shortcuts (with Ctrl, Alt or Meta) stay the browser's.
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const lock = name => event.getModifierState && event.getModifierState(name);
    const modifiers = (event.shiftKey ? kShift : 0) | (lock("CapsLock") ? kCapsLock : 0) |
        (lock("NumLock") ? kNumLock : 0);
    if (type(event.code, modifiers)) event.preventDefault();
  });

  // The buttons type their keys and leave the keyboard focus on the canvas; so does the speed
  // list (keys 1 to 9), for those who have no keyboard.
  for (const button of buttons.querySelectorAll("button")) {
    button.addEventListener("mousedown", event => event.preventDefault());
    button.addEventListener("click", () => {
      type(button.dataset.code, 0);
      canvas.focus({preventScroll: true});
    });
  }
  speed.addEventListener("change", () => {
    if (speed.value) type(speed.value, 0);
    speed.value = "";
    canvas.focus({preventScroll: true});
  });

  // ----- runs --------------------------------------------------------------------------------
  function announceIdle(run) {
    run.waitedSinceKeyRead = true;
    if (run !== session || run.keys.length > 0) return;
    run.idle = true;
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  function keyRead(run) {
    if (!measuring) return;
    const now = performance.now();
    if (run.keyReadAt !== null && !run.waitedSinceKeyRead) {
      performance.measure("qrv-drawn", {start: run.keyReadAt, end: now});
    }
    run.keyReadAt = now;
    run.waitedSinceKeyRead = false;
  }

  function presented(run) {
    if (measuring && run.keyReadAt !== null) {
      performance.measure("qrv-picture", {start: run.keyReadAt, end: performance.now()});
      run.keyReadAt = null;
    }
  }

  // What the program printed, under its exit status; nothing when it printed nothing.
  function showEnd(run, status) {
    enableControls(false);
    clearPicture();
    statusText.textContent = status;
    outputText.textContent = run.output;
    printed.hidden = run.output === "";
    outputText.hidden = run.output === "";
    ended.hidden = false;
  }

  function finish(run, status) {
    run.over = true;
    if (run !== session) return;
    exit.resolve(status);
    showEnd(run, String(status));
    say(status === 0 ? "The viewer has ended. Open another sprite file to look at it."
                     : "The viewer could not show the file (see what it printed below).");
    opener.focus();
  }

  function fail(run, error) {
    run.over = true;
    if (run !== session) return;
    run.output += `${error}\n`;
    exit.reject(error);
    showEnd(run, "none (the program failed)");
    say("The viewer failed. Open another sprite file to try again.");
  }

  // The earlier run, if any, is left asleep for good: its waits never end and it draws no more.
  function abandon(run) {
    if (run === null) return;
    run.over = true;
    if (run.module) run.module.qrvStopped = true;
  }

  // Writes argv (the program's path and the sprite file's) into the module's memory.
  function argumentVector(module, args) {
    const argv = module._malloc(4 * (args.length + 1));
    args.forEach((arg, i) => {
      const bytes = new TextEncoder().encode(arg);
      const text = module._malloc(bytes.length + 1);
      module.HEAPU8.set(bytes, text);
      module.HEAPU8[text + bytes.length] = 0;
      module.HEAPU32[(argv >> 2) + i] = text;
    });
    module.HEAPU32[(argv >> 2) + args.length] = 0;
    return argv;
  }

  // Runs the program on `bytes` (a Uint8Array) under the name `name`.
  async function start(name, bytes) {
    abandon(session);
    if (exit.settled) exit = deferred();
    ended.hidden = true;
    enableControls(false);
    const run = {
      module: null,
      keys: [],
      idle: false,
      started: false,
      over: false,
      output: "",
      codeBuffer: 0,
      keyReadAt: null,
      waitedSinceKeyRead: false,
    };
    session = run;
    const print = text => {
      run.output += `${text}\n`;
    };
    try {
      await loadProgram();
      if (run !== session) return;
      const code = await compile();
      if (run !== session) return;
      const module = await createQrv({
        canvas,
        noInitialRun: true,
        print,
        printErr: print,
        qrvKeys: run.keys,
        qrvIdle: () => announceIdle(run),
        qrvKeyRead: () => keyRead(run),
        qrvPresented: () => presented(run),
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(code, imports).then(instance => receive(instance, code));
          return {};
        },
      });
      if (run !== session) {
        module.qrvStopped = true;
        return;
      }
      run.module = module;
      run.codeBuffer = module._malloc(32);
      const safeName = (name || "file").replace(/[\/\\]/g, "_");
      // Relative to the program's folder, /, as a person would name it on the command line.
      const path = `files/${safeName}`;
      module.FS.mkdir("/files");
      module.FS.writeFile(path, bytes);
      const argv = argumentVector(module, ["/QRVVIEW", path]);
      run.started = true;
      canvas.classList.remove("over");
      enableControls(true);
      canvas.focus({preventScroll: true});
      say(`Viewing ${name}.`);
      const status =
          await module.ccall("main", "number", ["number", "number"], [2, argv], {async: true});
      try {
        module._exit(status);  // the program's end: its exit handlers and stdio flush
      } catch (e) {
        if (!e || e.name !== "ExitStatus") throw e;
      }
      finish(run, status);
    } catch (error) {
      fail(run, error);
    }
  }

  window.qrv = {
    idle() {
      return new Promise(resolve => {
        if (session !== null && session.idle && session.keys.length === 0) {
          resolve();
        } else {
          idleWaiters.push(resolve);
        }
      });
    },
    exited() {
      return exit.promise;
    },
    output() {
      return session !== null ? session.output : "";
    },
  };

  window.qrvDos = {
    start,
    // Leaves the run, if any, asleep for good; the picture is cleared.
    stop() {
      abandon(session);
      session = null;
      enableControls(false);
      clearPicture();
    },
    // No program for a file that could not be read: the picture cleared, `text` said.
    clear(text) {
      this.stop();
      ended.hidden = true;
      say(text);
    },
    fit,
  };
})();
