// One share of an export for the page's qrvtool (tools.js): runs the compiled module it is
// handed on the files it is handed, and hands back the files and lines of the run.
"use strict";

importScripts("qrvtool.js", "tools.js");

self.onmessage = async ({data: {code, args, inputs}}) => {
  try {
    const result = await self.qrvTools.run(args, inputs, code);
    self.postMessage({result}, result.files.map(file => file.bytes.buffer));
  } catch (error) {
    self.postMessage({error: String(error && error.message !== undefined ? error.message : error)});
  }
};
