// The page: one sprite file at a time, from the open button, a file dropped anywhere on the
// page or the address (?file=NAME, fetched relative to the page), or packed from PNG, PCX or
// sheet files (qrvtool pack in the page), read in the browser and sent nowhere, and offered
// back after a reload from the browser's storage with its edits (Restore). It is shown in one
// of two views, always the same file in both: the workbench (workbench.js, the default) or the
// DOS view (dos.js, ?view=dos), the viewer exactly as on a PC, given the file as the workbench
// would save it.
"use strict";

(() => {
  const kTitle = "QRV sprite workbench";
  const heading = document.getElementById("heading");
  const message = document.getElementById("message");
  const opener = document.getElementById("open");
  const openButton = document.getElementById("open-button");
  const restoreButton = document.getElementById("restore");
  const packButton = document.getElementById("wb-pack");
  const packFiles = document.getElementById("wb-pack-files");
  const lines = document.getElementById("wb-lines");
  const workbenchView = document.getElementById("workbench");
  const dosView = document.getElementById("dos");
  const workbenchButton = document.getElementById("view-workbench");
  const dosButton = document.getElementById("view-dos");
  const workbench = window.qrvWorkbench;
  const dos = window.qrvDos;

  let file = null;       // {name, bytes} of the file the page holds, or null
  let inBench = null;    // the file the workbench was last given (the same object), or null
  let failure = "";      // why the last file could not be read at all
  let dosShows = false;  // the DOS view's program runs on the file the page holds
  let inWorkbench = new URLSearchParams(location.search).get("view") !== "dos";

  function say(text) {
    message.textContent = text;
  }

  function name(fileName) {
    document.title = fileName ? `${fileName} - ${kTitle}` : kTitle;
    heading.textContent = fileName || kTitle;
  }

  // The address says which view is shown, so that a reload or a link keeps it.
  function remember() {
    const address = new URL(location.href);
    if (inWorkbench) {
      address.searchParams.delete("view");
    } else {
      address.searchParams.set("view", "dos");
    }
    history.replaceState(null, "", address);
  }

  function show() {
    workbenchButton.setAttribute("aria-pressed", String(inWorkbench));
    dosButton.setAttribute("aria-pressed", String(!inWorkbench));
    dosView.hidden = inWorkbench;
    if (inWorkbench) {
      dos.stop();
      dosShows = false;
      workbench.show();
      if (file && inBench !== file) {
        toWorkbench(file);
      } else if (!file && failure) {
        workbench.clear(failure);
      }
    } else {
      workbench.hide();
      dosView.hidden = false;
      dos.fit();
      if (file && !dosShows) {
        // The viewer gets the file as the workbench would save it, edits and all.
        const edited = inBench === file ? workbench.bytes() : null;
        dos.start(file.name, edited || file.bytes);
        dosShows = true;
      } else if (!file && failure) {
        dos.clear(failure);
      }
    }
  }

  function switchTo(toWorkbench) {
    if (inWorkbench === toWorkbench) return;
    inWorkbench = toWorkbench;
    remember();
    show();
  }
  workbenchButton.addEventListener("click", () => switchTo(true));
  dosButton.addEventListener("click", () => switchTo(false));

  // Changes that are not saved are kept unless the person lets them go.
  function mayLeave() {
    return !workbench.dirty() ||
        window.confirm("The sprite file has changes that are not saved. Open the other file " +
                       "and lose them?");
  }
  window.addEventListener("beforeunload", event => {
    if (workbench.dirty()) {
      event.preventDefault();
      event.returnValue = "";
    }
  });

  // The workbench opens `opened`; a file its reader refuses is no longer the page's, and no
  // view names it or runs on it.
  async function toWorkbench(opened, origins) {
    inBench = opened;
    const ok = await workbench.open(opened.name, opened.bytes, origins);
    if (!ok && file === opened) {
      file = null;
      inBench = null;
      failure = message.textContent;
      name("");
    }
  }

  // `origins`: the edits of a restored file, applied once it is open.
  function openBytes(fileName, bytes, origins) {
    file = {name: fileName, bytes};
    failure = "";
    dosShows = false;
    name(fileName);
    workbench.keep(fileName, bytes);
    if (inWorkbench) {
      toWorkbench(file, origins);
    } else {
      // Whatever the workbench held (edits the person let go) is gone; it opens the new file
      // when it is shown.
      inBench = null;
      workbench.forget();
      const opened = file;
      dos.start(fileName, bytes);
      dosShows = true;
      // A file the viewer cannot load is named no more.
      window.qrv.exited().then(status => {
        if (status !== 0 && file === opened) name("");
      }, () => {});
    }
  }

  // A file that could not be read at all: said, and nothing of the one before stays.
  function openFailed(text) {
    file = null;
    inBench = null;
    failure = text;
    dosShows = false;
    name("");
    if (inWorkbench) {
      workbench.clear(text);
    } else {
      dos.clear(text);
    }
  }

  async function openChosen(chosen) {
    if (!chosen || !mayLeave()) return;
    try {
      openBytes(chosen.name, new Uint8Array(await chosen.arrayBuffer()));
    } catch (error) {
      openFailed(`${chosen.name} cannot be read: ${error.message}`);
    }
  }

  // The chooser's own "no file chosen" would stand beside an open file: a button opens it.
  openButton.addEventListener("click", () => opener.click());
  opener.addEventListener("change", async () => {
    const chosen = opener.files && opener.files[0];
    await openChosen(chosen);
    opener.value = "";
  });

  // Pack: PNG, PCX or sheet files made into a sprite file as qrvtool pack makes it, opened in
  // the workbench, with pack's lines (anchored frames, inexact pixels) shown below it.
  async function packChosen(chosen) {
    if (chosen.length === 0 || !mayLeave()) return;
    say(`Packing ${chosen.length} file${chosen.length === 1 ? "" : "s"}\u2026`);
    let result;
    try {
      const files = await Promise.all(chosen.map(async f => ({
        name: f.name, bytes: new Uint8Array(await f.arrayBuffer())})));
      result = await workbench.pack(files);
    } catch (error) {
      say(`The files could not be packed: ${error.message}`);
      return;
    }
    lines.textContent = result.messages;
    lines.hidden = result.messages === "";
    if (!result.bytes) {
      say(`The files could not be packed (qrvtool pack ended with status ${result.status}).`);
      return;
    }
    if (!inWorkbench) switchTo(true);
    openBytes(result.name, result.bytes);
  }
  packButton.addEventListener("click", () => packFiles.click());
  packFiles.addEventListener("change", async () => {
    const chosen = [...(packFiles.files || [])];
    packFiles.value = "";
    await packChosen(chosen);
  });

  document.addEventListener("dragover", event => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", event => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const dropped = event.dataTransfer ? [...event.dataTransfer.files] : [];
    // A sprite file opens; pictures and sheets are packed into one.
    if (dropped.length > 1 || (dropped.length === 1 && /\.(png|pcx|json)$/i.test(dropped[0].name))) {
      packChosen(dropped);
    } else {
      openChosen(dropped[0]);
    }
  });

  // ?file=NAME: fetched relative to the page; a fetch that fails names the file as given and
  // says why.
  async function openFromAddress(given) {
    const shortName = given.replace(/^.*\//, "") || given;
    name(shortName);
    say(`Fetching ${given}\u2026`);
    let response;
    try {
      response = await fetch(new URL(given, location.href));
    } catch (error) {
      openFailed(`${given} cannot be fetched: ${error.message}.`);
      return;
    }
    if (!response.ok) {
      const reason = `${response.status} ${response.statusText}`.trim();
      openFailed(`${given} cannot be fetched: the server answered ${reason}.`);
      return;
    }
    openBytes(shortName, new Uint8Array(await response.arrayBuffer()));
  }

  // The file and its edits kept in this browser (workbench.js keeps them as they are made):
  // offered back after a reload or a crash, never sent anywhere.
  async function offerKept(opening) {
    const kept = await workbench.kept();
    if (!kept || (opening && kept.changed === 0)) return;
    const changes = kept.changed === 1 ? "1 changed frame" : `${kept.changed} changed frames`;
    restoreButton.textContent = kept.changed > 0 ? `Restore ${kept.name} with ${changes}`
                                                 : `Restore ${kept.name}`;
    restoreButton.hidden = false;
    restoreButton.onclick = () => {
      if (!mayLeave()) return;
      restoreButton.hidden = true;
      if (!inWorkbench) switchTo(true);
      openBytes(kept.name, kept.bytes, kept.origins);
    };
  }

  remember();
  show();
  const fromAddress = new URLSearchParams(location.search).get("file");
  offerKept(Boolean(fromAddress));
  if (fromAddress) {
    openFromAddress(fromAddress);
  } else if (inWorkbench) {
    workbench.load();  // ready by the time a file is chosen
    workbench.clear("Open a QRV sprite file: it is read here, in the browser, and sent " +
                    "nowhere. Drop one on the page, or name one in the address: ?file=NAME.");
  }
})();
