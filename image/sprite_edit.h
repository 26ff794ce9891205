// Editing a sprite file as a whole: every frame of an open SpriteFile loaded into an Image of
// its own, and saved again with what the file keeps beyond its frames (its header fields,
// header palette and extra records), so that a file read and saved unedited comes back as it
// was. Open, LoadFrames, change origins or pixels, WriteSpriteFile with FieldsOf.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image.h"
#include "sprite_file.h"

namespace qrv {

class ByteSink;

// Every frame, in table order; frames[i] is frame i as LoadFrame loads it.
using SpriteFrames = std::vector<std::unique_ptr<Image>>;

// What `sprite` keeps beyond its frames, for WriteSpriteFile: its header (version, description,
// reserved words), its header palette and its extra records. The fields point into `sprite`,
// which must stay open and unchanged until the save.
SpriteFileFields FieldsOf(const SpriteFile& sprite);

// Loads every frame of the open `sprite` into `frames` (replaced), each an Image of its own
// with its pixels, size, origin and palette; the sprite's Image part is left holding the last
// frame loaded. kLoaded when every frame loaded (kNoFile when no file is open); otherwise why
// the first that did not failed,
// with `frames` holding the frames before it (frames.size() is its index). Frames that share
// their place in the file are copied for each table entry, so the frames together may hold at
// most three times the file's size in pixels (files that WriteSpriteFile makes hold at most
// once): a file whose table names one large frame many times is refused as kOverBudget
// where it would pass that, before the frame is allocated.
FrameLoad LoadFrames(SpriteFile& sprite, SpriteFrames& frames);

// WriteSpriteFile of `frames` (count may be 0 when `fields` gives a palette), with the same
// results: 1 when the whole file was written; 0 with errno telling why (EINVAL for frames that
// cannot be saved).
int WriteSpriteFile(const char* file_name, const SpriteFrames& frames,
                    const SpriteFileFields& fields);
int WriteSpriteFile(qrv::ByteSink& sink, const SpriteFrames& frames,
                    const SpriteFileFields& fields);

}  // namespace qrv
