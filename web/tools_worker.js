// One share of an export for the page's qrvtool (tools.js): runs the compiled module it is
// handed on the files it is handed, and hands back the files and lines of the run. Both are
// kept: the next share of the same file comes with its arguments alone.
"use strict";

importScripts("qrvtool.js", "tools.js");

let kept = {code: null, inputs: []};

self.onmessage = async ({data: {code, args, inputs}}) => {
  if (inputs !== undefined) kept = {code, inputs};
  try {
    const result = await self.qrvTools.run(args, kept.inputs, kept.code);
    self.postMessage({result}, result.files.map(file => file.bytes.buffer));
  } catch (error) {
    self.postMessage({error: String(error && error.message !== undefined ? error.message : error)});
  }
};
