// Draws frames of exported sprite sheets with PixiJS (7 and 8), Phaser (3 and 4), melonJS,
// Excalibur and kaplay, each loading the sheets with its own loader and placing a sprite of
// each frame on a point, as a game would: the sheet's anchor or pivot (PixiJS, Phaser,
// melonJS), or the centre of the frame's cell of the common canvas (the Aseprite layout's
// loaders), decides where the frame's pixels land. Each function answers the canvas's RGBA
// pixels in base64 and what the engine made of the sheets. engines.html loads the newest
// PixiJS and Phaser, engines-previous.html the major versions before them.
"use strict";

function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// The RGBA pixels of an image or canvas, through a 2D canvas.
function pixelsOf(source, width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.drawImage(source, 0, 0);
  return context.getImageData(0, 0, width, height).data;
}

// sheet: the URL of the export's first sheet JSON (PixiJS loads the others it names);
// frames: [{name, x, y}]; animation: the animation's name.
async function drawWithPixi(sheet, frames, animation, width, height) {
  PIXI.TextureSource.defaultOptions.scaleMode = "nearest";
  const app = new PIXI.Application();
  await app.init({width, height, backgroundAlpha: 0, antialias: false, preference: "webgl",
                  autoDensity: false, resolution: 1});
  document.body.appendChild(app.canvas);
  const first = await PIXI.Assets.load(sheet);
  const sheets = [first].concat(first.linkedSheets);
  let names = [];
  for (const s of sheets) {
    const part = s.animations[animation] || [];
    if (part.some((texture) => !texture)) throw new Error("an animation names a missing frame");
    names = names.concat(part.map((texture) => texture.label));
  }
  const missing = [];
  for (const f of frames) {
    const texture = PIXI.Assets.get(f.name);
    if (!texture) {
      missing.push(f.name);
      continue;
    }
    const sprite = new PIXI.Sprite(texture);  // the texture's default anchor: the sheet's
    sprite.position.set(f.x, f.y);
    app.stage.addChild(sprite);
  }
  app.renderer.render(app.stage);
  const {pixels} = app.renderer.extract.pixels({
    target: app.stage, frame: new PIXI.Rectangle(0, 0, width, height)});
  return {
    renderer: app.renderer.name || String(app.renderer.type),
    version: PIXI.VERSION,
    sheets: sheets.length,
    textures: sheets.reduce((n, s) => n + Object.keys(s.textures).length, 0),
    animation: names,
    missing,
    pixels: toBase64(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength)),
  };
}

// The same with PixiJS 7, whose application, texture settings and extract take other calls;
// the sheet is the same, loaded by the same Assets.load.
async function drawWithPixi7(sheet, frames, animation, width, height) {
  PIXI.BaseTexture.defaultOptions.scaleMode = PIXI.SCALE_MODES.NEAREST;
  const app = new PIXI.Application({width, height, backgroundAlpha: 0, antialias: false,
                                    autoDensity: false, resolution: 1});
  document.body.appendChild(app.view);
  const first = await PIXI.Assets.load(sheet);
  const sheets = [first].concat(first.linkedSheets);
  let names = [];
  for (const s of sheets) {
    const part = s.animations[animation] || [];
    if (part.some((texture) => !texture)) throw new Error("an animation names a missing frame");
    // PixiJS 7 textures carry no name: the sheet's own name for each.
    const nameOf = new Map(Object.entries(s.textures).map(([name, texture]) => [texture, name]));
    names = names.concat(part.map((texture) => nameOf.get(texture)));
  }
  const missing = [];
  for (const f of frames) {
    const texture = PIXI.Assets.get(f.name);
    if (!texture) {
      missing.push(f.name);
      continue;
    }
    const sprite = new PIXI.Sprite(texture);  // the texture's default anchor: the sheet's
    sprite.position.set(f.x, f.y);
    app.stage.addChild(sprite);
  }
  app.renderer.render(app.stage);
  const pixels = app.renderer.extract.pixels(app.stage, new PIXI.Rectangle(0, 0, width, height));
  return {
    renderer: app.renderer.type === PIXI.RENDERER_TYPE.WEBGL ? "webgl" : "canvas",
    version: PIXI.VERSION,
    sheets: sheets.length,
    textures: sheets.reduce((n, s) => n + Object.keys(s.textures).length, 0),
    animation: names,
    missing,
    pixels: toBase64(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength)),
  };
}

// A Phaser game of width x height that loads every sheet with `load` (the loader, the sheet's
// key, the sheet), then has `draw` add the sprites and say what it found; resolves with that,
// the renderer, Phaser's version and the drawn pixels.
function phaserGame(sheets, width, height, load, draw) {
  return new Promise((resolve, reject) => {
    const config = {
      type: Phaser.WEBGL, width, height, transparent: true, pixelArt: true, banner: false,
      audio: {noAudio: true}, render: {preserveDrawingBuffer: true},
      scene: {
        preload() {
          sheets.forEach((s, i) => load(this.load, "sheet" + i, s));
          this.load.on("loaderror", (file) => reject(new Error("cannot load " + file.src)));
        },
        create() {
          const found = draw(this);
          this.game.renderer.snapshot((image) => {
            const pixels = pixelsOf(image, width, height);
            resolve({
              renderer: this.game.renderer.type === Phaser.WEBGL ? "webgl" : "canvas",
              version: Phaser.VERSION, sheets: sheets.length, ...found,
              pixels: toBase64(new Uint8Array(pixels.buffer)),
            });
          });
        },
      },
    };
    new Phaser.Game(config);
  });
}

// sheets: [{json, png}], each loaded as an atlas of its own.
function drawWithPhaser(sheets, frames, width, height) {
  return phaserGame(sheets, width, height, (loader, key, s) => loader.atlas(key, s.png, s.json),
                    (scene) => {
    const missing = [];
    let textures = 0;
    sheets.forEach((s, i) => {
      textures += scene.textures.get("sheet" + i).getFrameNames().length;
    });
    for (const f of frames) {
      const i = sheets.findIndex((s, k) => scene.textures.get("sheet" + k).has(f.name));
      if (i < 0) {
        missing.push(f.name);
        continue;
      }
      scene.add.sprite(f.x, f.y, "sheet" + i, f.name);  // its origin: the frame's pivot
    }
    return {textures, missing};
  });
}

// `promise`, or a failure naming `what` when it has not settled in 20 s.
function within(promise, what) {
  return Promise.race([promise, new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error(what + ": no answer in 20 s")), 20000);
  })]);
}

// Waits for the browser to show `count` more frames.
function frames(count) {
  return new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  });
}

async function pixelsOfUrl(url, width, height) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return pixelsOf(image, width, height);
}

// The loaders below take sheets: [{json, png, name}] (name: the sheet's file name without its
// extension) and frames: [{name, sheet, index, x, y}]: the frame's name (hash and array
// layouts), its sheet and its place in that sheet (Aseprite layout), and the point it is drawn
// on. Each places every frame by its own means alone.

// melonJS: the JSON and the picture through its loader, a TextureAtlas of each sheet (which
// tells the layouts by meta.app) and a sprite of each frame by its name, at the point; the
// sprite's anchor is the one the atlas gives it (the frame's pivot), or in the Aseprite layout,
// which gives none, melonJS's default, the centre.
async function drawWithMelon(sheets, frames_, width, height, aseprite) {
  const me = await import("./lib/melonjs.mjs");
  me.boot();
  if (!me.video.init(width, height, {parent: document.body, renderer: me.video.WEBGL, scale: 1,
                                     transparent: true, antiAlias: false, consoleHeader: false,
                                     failIfMajorPerformanceCaveat: false})) {
    throw new Error("melonJS: no WebGL renderer");
  }
  const assets = [];
  for (const s of sheets) {
    assets.push({name: s.name, type: "json", src: s.json}, {name: s.name, type: "image", src: s.png});
  }
  await within(new Promise((resolve, reject) => {
    me.event.once(me.event.LOADER_ERROR, (asset) => reject(new Error("melonJS cannot load " + asset.src)));
    me.loader.preload(assets, resolve, false);
  }), "melonJS's loader");
  const atlases = sheets.map((s) => new me.TextureAtlas(me.loader.getJSON(s.name)));
  let textures = 0;
  for (const atlas of atlases) {
    for (const [, regions] of atlas.atlases) {
      // The regions by their names (beside them the atlas keeps UV coordinates and animations).
      textures += Object.entries(regions).filter(([key, r]) => r && r.name === key).length;
    }
  }
  const missing = [];
  for (const f of frames_) {
    // By its name in its own sheet: in the Aseprite layout every sheet names its frames 0, 1, ...
    const key = aseprite ? String(f.index) : f.name;
    const atlas = atlases[f.sheet];
    if (!atlas || !atlas.getRegion(key)) {
      missing.push(f.name);
      continue;
    }
    const sprite = atlas.createSpriteFromName(key);
    sprite.pos.set(f.x, f.y);
    me.game.world.addChild(sprite);
  }
  // A few frames of the game's own loop, then one more draw and its pixels at once, while the
  // drawing buffer still holds them.
  await frames(3);
  me.game.repaint();
  me.game.draw();
  const gl = me.video.renderer.gl;
  const flipped = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, flipped);
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    pixels.set(flipped.subarray((height - 1 - y) * width * 4, (height - y) * width * 4), y * width * 4);
  }
  return {renderer: me.video.renderer.type, sheets: atlases.length, textures, missing,
          pixels: toBase64(pixels)};
}

// Excalibur with its Aseprite plugin: an AsepriteResource of each sheet, the sprites of its
// animation (the sheet's frame tag), each on an Actor at the point with Excalibur's default
// anchor, the centre.
async function drawWithExcalibur(sheets, frames_, width, height, animation) {
  const game = new ex.Engine({width, height, displayMode: ex.DisplayMode.Fixed, pixelRatio: 1,
                              antialiasing: false, suppressPlayButton: true,
                              suppressConsoleBootMessage: true, enableCanvasTransparency: true,
                              backgroundColor: ex.Color.Transparent});
  const resources = sheets.map((s) => new ex.Plugin.Aseprite.AsepriteResource(s.json));
  await game.start(new ex.Loader(resources));
  const animations = resources.map((r) => r.getAnimation(animation));
  const missing = [];
  for (const f of frames_) {
    const frame = animations[f.sheet] && animations[f.sheet].frames[f.index];
    if (!frame) {
      missing.push(f.name);
      continue;
    }
    const actor = new ex.Actor({pos: ex.vec(f.x, f.y)});
    actor.graphics.use(frame.graphic);
    game.currentScene.add(actor);
  }
  await frames(3);
  const shot = await game.screenshot(false);
  const pixels = pixelsOf(shot, width, height);
  return {renderer: game.graphicsContext instanceof ex.ExcaliburGraphicsContextWebGL ? "webgl" : "canvas",
          sheets: resources.length,
          textures: animations.reduce((n, a) => n + a.frames.length, 0), missing,
          durations: animations.flatMap((a) => a.frames.map((f) => f.duration)),
          pixels: toBase64(new Uint8Array(pixels.buffer))};
}

// kaplay: loadAseprite of each sheet, a sprite of each frame at the point with
// anchor("center").
async function drawWithKaplay(sheets, frames_, width, height) {
  const k = kaplay({width, height, global: false, background: [0, 0, 0, 0], crisp: true,
                    texFilter: "nearest", pixelDensity: 1, scale: 1, letterbox: false,
                    debug: false, loadingScreen: false});
  sheets.forEach((s, i) => k.loadAseprite("sheet" + i, s.png, s.json));
  await new Promise((resolve, reject) => {
    k.onLoad(resolve);
    k.onLoadError((name, asset) => reject(new Error("kaplay cannot load " + name)));
  });
  const missing = [];
  let textures = 0;
  sheets.forEach((s, i) => { textures += k.getSprite("sheet" + i).data.frames.length; });
  for (const f of frames_) {
    const data = k.getSprite("sheet" + f.sheet).data;
    if (!data || f.index >= data.frames.length) {
      missing.push(f.name);
      continue;
    }
    k.add([k.sprite("sheet" + f.sheet, {frame: f.index}), k.pos(f.x, f.y), k.anchor("center")]);
  }
  await frames(3);
  const pixels = await pixelsOfUrl(k.screenshot(), width, height);
  return {renderer: "webgl", sheets: sheets.length, textures, missing,
          pixels: toBase64(new Uint8Array(pixels.buffer))};
}

// Phaser's load.aseprite of each sheet, a sprite of each frame by its name ("0", "1", ... in
// its sheet) at the point with Phaser's default origin, the centre; and the animations that
// Phaser makes of the sheets' frame tags, with their frames' durations.
function drawWithPhaserAseprite(sheets, frames_, width, height) {
  return phaserGame(sheets, width, height,
                    (loader, key, s) => loader.aseprite(key, s.png, s.json), (scene) => {
    const missing = [];
    let textures = 0;
    const durations = [];
    sheets.forEach((s, i) => {
      textures += scene.textures.get("sheet" + i).getFrameNames().length;
      const sprite = scene.add.sprite(0, 0, "sheet" + i).setVisible(false);
      for (const made of scene.anims.createFromAseprite("sheet" + i, null, sprite)) {
        durations.push(...made.frames.map((frame) => frame.duration));
      }
    });
    for (const f of frames_) {
      const key = "sheet" + f.sheet;
      if (!scene.textures.exists(key) || !scene.textures.get(key).has(String(f.index))) {
        missing.push(f.name);
        continue;
      }
      scene.add.sprite(f.x, f.y, key, String(f.index));
    }
    return {textures, missing, durations};
  });
}
