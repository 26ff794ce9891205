// The page's qrvtool: its export and pack, the command itself compiled to WebAssembly
// (qrvtool.js, createQrvtool), loaded when first used. Each job runs a fresh instance of the
// compiled module on files in its memory, as the command runs in a folder: the inputs in the
// current folder, given by their names, so that its files and its lines are the command's.
//
//   qrvTools.run(args, inputs)  inputs: [{name, bytes}]; resolves with {status, output, files},
//                               files: [{name, bytes}] of the folder "out", by name
//   qrvTools.zip(files)         a zip archive (stored) of [{name, bytes}], as a Uint8Array
//
// An export of every frame of a long file to PNG or PCX (a file a frame) runs as several
// instances at once, each in a Web Worker (tools_worker.js, which runs this file too) on its
// share of the frames. The workers are started once, with the compiled module, and each keeps
// its copy of the file: the next export of the same file hands them their arguments alone.
"use strict";

(() => {
  let loaded = null;    // Promise of qrvtool.js on the page
  let compiled = null;  // Promise of the WebAssembly.Module

  function load() {
    if (loaded === null) {
      loaded = new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = "qrvtool.js";
        script.onload = resolve;
        script.onerror = () => {
          loaded = null;
          reject(new Error("qrvtool.js could not be loaded"));
        };
        document.head.appendChild(script);
      });
    }
    return loaded;
  }

  function compile() {
    if (compiled === null) {
      compiled = WebAssembly.compileStreaming(fetch("qrvtool.wasm")).catch(() =>
        fetch("qrvtool.wasm")
            .then(response => response.arrayBuffer())
            .then(bytes => WebAssembly.compile(bytes)));
    }
    return compiled;
  }

  // A name for the module's folder: no folder of its own, nothing hidden.
  function safe(name) {
    const base = String(name).replace(/^.*[\/\\]/, "").replace(/^\.+/, "_");
    return base === "" ? "file" : base;
  }

  async function run(args, inputs, given) {
    if (typeof createQrvtool !== "function") await load();
    const code = given || await compile();
    const split = shares(args, inputs);
    if (split) {
      // Without workers (a page that may not start them), as one run.
      const parts = await Promise.all(split.map(share => inWorker(code, share, inputs)))
          .catch(() => null);
      if (parts && parts.every(part => part.status === 0 && part.output === "")) {
        const files = parts.flatMap(part => part.files);
        return {status: 0, output: "", files: files.sort((a, b) => (a.name < b.name ? -1 : 1))};
      }
      // A share failed or said something: the export again as one run, with the command's lines.
    }
    // Standard output and error, in the order written, as bytes; devices that are no
    // terminal, as a pipe is natively (the command then prints no progress lines).
    const written = [];
    const put = byte => {
      if (byte !== null && byte !== undefined) written.push(byte);
    };
    const module = await createQrvtool({
      noInitialRun: true,
      preRun: [m => m.FS.init(() => null, put, put)],
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(code, imports).then(instance => receive(instance, code));
        return {};
      },
    });
    module.FS.mkdir("/work");
    module.FS.chdir("/work");
    // A worker's inputs are its own copies: the file system takes them as they are.
    for (const {name, bytes} of inputs) module.FS.writeFile(safe(name), bytes, {canOwn: !!given});
    module.FS.mkdir("/work/out");
    let status;
    try {
      status = module.callMain(args);
    } catch (error) {
      if (!error || error.name !== "ExitStatus") throw error;
      status = error.status;
    }
    const files = [];
    for (const name of module.FS.readdir("/work/out").sort()) {
      if (name === "." || name === "..") continue;
      files.push({name, bytes: module.FS.readFile(`/work/out/${name}`)});
    }
    const output = new TextDecoder().decode(new Uint8Array(written));
    return {status, output, files};
  }

  // ----- an export on several threads -------------------------------------------------------
  // PNG and PCX files are one a frame, each the same whatever else is exported with it: every
  // frame of a file of many frames goes as `--frames` shares to workers, one share each.
  const kFramesAShare = 32;  // at least
  const kMostWorkers = 8;  // each holds its own copy of the file
  const workers = [];        // idle ones, {worker, code, held}, kept for the next export
  // Idle workers and the copies they hold go once no export has come for this long, so a page
  // left open does not keep a copy of the file a worker.
  const kKeepIdleMs = 30000;
  let release = 0;
  function releaseIdle() {
    for (const idle of workers.splice(0)) idle.worker.terminate();
  }

  function shares(args, inputs) {
    if (typeof Worker !== "function" || typeof document === "undefined") return null;
    if (args[0] !== "export" || args.includes("--frames") || inputs.length !== 1) return null;
    const format = args[args.indexOf("--format") + 1];
    if (args.indexOf("--format") < 0 || (format !== "png" && format !== "pcx")) return null;
    // The frame count of the sprite file's header, when its frame table is in the file.
    const bytes = inputs[0].bytes;
    if (bytes.length < 28) return null;
    const count = new DataView(bytes.buffer, bytes.byteOffset, 28).getInt32(24, true);
    if (count < 2 * kFramesAShare || bytes.length < 872 + 4 * count) return null;
    const n = Math.min(navigator.hardwareConcurrency || 1, kMostWorkers,
                       Math.floor(count / kFramesAShare));
    if (n < 2) return null;
    const split = [];
    for (let k = 0; k < n; ++k) {
      const first = Math.floor(count * k / n);
      const last = Math.floor(count * (k + 1) / n) - 1;
      split.push([...args, "--frames", `${first}-${last}`]);
    }
    return split;
  }

  // Each idle worker with what it holds: the input files it was handed (the page's arrays
  // their copies were made of, so that the same opened file is handed over once) and the
  // compiled module.
  function holds(idle, code, inputs) {
    return idle.code === code && idle.held.length === inputs.length &&
        inputs.every((input, i) => idle.held[i].name === input.name &&
                                   idle.held[i].bytes === input.bytes);
  }

  function inWorker(code, args, inputs) {
    clearTimeout(release);
    const at = workers.findIndex(idle => holds(idle, code, inputs));
    const idle = at >= 0 ? workers.splice(at, 1)[0] : workers.pop() ||
        {worker: new Worker("tools_worker.js"), code: null, held: []};
    const {worker} = idle;
    return new Promise((resolve, reject) => {
      worker.onmessage = ({data}) => {
        workers.push(idle);
        clearTimeout(release);
        release = setTimeout(releaseIdle, kKeepIdleMs);
        if (data.error !== undefined) reject(new Error(data.error));
        else resolve(data.result);
      };
      worker.onerror = event => {
        event.preventDefault();
        worker.terminate();
        reject(new Error(`tools_worker.js: ${event.message || "it could not be run"}`));
      };
      if (holds(idle, code, inputs)) {
        worker.postMessage({args});
        return;
      }
      // Each worker its own copy, handed over rather than copied again on the way; it keeps
      // it for the next share of the same file.
      const own = inputs.map(({name, bytes}) => ({name, bytes: bytes.slice()}));
      idle.code = code;
      idle.held = inputs.map(({name, bytes}) => ({name, bytes}));
      worker.postMessage({code, args, inputs: own}, own.map(input => input.bytes.buffer));
    });
  }

  // ----- zip: stored entries, each with its CRC-32 -----------------------------------------
  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function zip(files) {
    const encoder = new TextEncoder();
    const parts = [];
    const central = [];
    let offset = 0;
    for (const {name, bytes} of files) {
      const path = encoder.encode(name);
      const crc = crc32(bytes);
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);       // version needed: 2.0
      local.setUint16(6, 0x0800, true);   // names in UTF-8
      local.setUint32(14, crc, true);
      local.setUint32(18, bytes.length, true);
      local.setUint32(22, bytes.length, true);
      local.setUint16(26, path.length, true);
      parts.push(new Uint8Array(local.buffer), path, bytes);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 20, true);
      entry.setUint16(6, 20, true);
      entry.setUint16(8, 0x0800, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, bytes.length, true);
      entry.setUint32(24, bytes.length, true);
      entry.setUint16(28, path.length, true);
      entry.setUint32(42, offset, true);
      central.push(new Uint8Array(entry.buffer), path);
      offset += 30 + path.length + bytes.length;
    }
    const size = central.reduce((sum, part) => sum + part.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, files.length, true);
    end.setUint16(10, files.length, true);
    end.setUint32(12, size, true);
    end.setUint32(16, offset, true);
    const all = [...parts, ...central, new Uint8Array(end.buffer)];
    const out = new Uint8Array(all.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of all) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  self.qrvTools = {run, zip, safe};
})();
