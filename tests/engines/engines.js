// Draws frames of exported sprite sheets with PixiJS and with Phaser, each loading the sheets
// with its own loader and placing a sprite of each frame on a point, as a game would: the
// sheet's anchor (PixiJS) or pivot (Phaser) decides where the frame's pixels land. Each
// function answers the canvas's RGBA pixels in base64 and what the engine made of the sheets.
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
    sheets: sheets.length,
    textures: sheets.reduce((n, s) => n + Object.keys(s.textures).length, 0),
    animation: names,
    missing,
    pixels: toBase64(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength)),
  };
}

// sheets: [{json, png}], each loaded as an atlas of its own.
function drawWithPhaser(sheets, frames, width, height) {
  return new Promise((resolve, reject) => {
    const config = {
      type: Phaser.WEBGL, width, height, transparent: true, pixelArt: true, banner: false,
      audio: {noAudio: true}, render: {preserveDrawingBuffer: true},
      scene: {
        preload() {
          sheets.forEach((s, i) => this.load.atlas("sheet" + i, s.png, s.json));
          this.load.on("loaderror", (file) => reject(new Error("cannot load " + file.src)));
        },
        create() {
          const missing = [];
          let textures = 0;
          sheets.forEach((s, i) => {
            textures += this.textures.get("sheet" + i).getFrameNames().length;
          });
          for (const f of frames) {
            const i = sheets.findIndex((s, k) => this.textures.get("sheet" + k).has(f.name));
            if (i < 0) {
              missing.push(f.name);
              continue;
            }
            this.add.sprite(f.x, f.y, "sheet" + i, f.name);  // its origin: the frame's pivot
          }
          this.game.renderer.snapshot((image) => {
            const pixels = pixelsOf(image, width, height);
            resolve({
              renderer: this.game.renderer.type === Phaser.WEBGL ? "webgl" : "canvas",
              sheets: sheets.length, textures, missing,
              pixels: toBase64(new Uint8Array(pixels.buffer)),
            });
          });
        },
      },
    };
    new Phaser.Game(config);
  });
}
