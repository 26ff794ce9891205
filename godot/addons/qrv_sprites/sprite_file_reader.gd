# Reads a QRV sprite file: its header, frame table and frame headers, then one frame's pixels
# through its palette as RGBA. All numbers are 32-bit little-endian signed integers: the
# header (872 bytes) holds "QRV" at 0, the frame count at 24, the header palette (256 x red,
# green, blue, 0..63) at 28 and the extra records' count and offset at 796 and 804; the frame
# offset table follows at 872. A frame is an 80-byte header (width, height, origin x, origin y,
# palette offset), its width x height indices, and 768 bytes of its own palette at the palette
# offset when that is not 0.
#
# Nothing the file says is trusted: every count, size and offset is checked against the file's
# length before anything is read or allocated for it, so a damaged file is refused with its
# reason and never costs more than its own size.
tool
extends Reference

const HEADER_BYTES = 872
const FRAME_HEADER_BYTES = 80
const PALETTE_BYTES = 768
const EXTRA_RECORD_BYTES = 32
const COUNT_AT = 24
const PALETTE_AT = 28
const EXTRA_COUNT_AT = 796
const EXTRA_OFFSET_AT = 804

var file = File.new()
var size = 0
var header_palette = PoolByteArray()
# One entry a frame: {width, height, origin_x, origin_y, offset, palette_offset}.
var frames = []


static func i32(bytes, at):
	var value = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)
	return value - 0x100000000 if value >= 0x80000000 else value


# Opens `path` and reads its header and every frame header. "" when the file is accepted, else
# why not.
func open(path):
	var error = file.open(path, File.READ)
	if error != OK:
		return "cannot open it (error %d)" % error
	size = file.get_len()
	if size < HEADER_BYTES:
		return "shorter than a sprite header (%d bytes)" % size
	var header = file.get_buffer(HEADER_BYTES)
	if header.size() != HEADER_BYTES:
		return "its header cannot be read"
	if header[0] != 0x51 or header[1] != 0x52 or header[2] != 0x56:
		return "not a sprite file: it does not begin with QRV"
	var count = i32(header, COUNT_AT)
	if count < 0 or HEADER_BYTES + 4 * count > size:
		return "its frame count (%d) is negative or its frame table runs past the end of the file" % count
	var extra_count = i32(header, EXTRA_COUNT_AT)
	var extra_offset = i32(header, EXTRA_OFFSET_AT)
	if extra_count != 0 and (extra_count < 0 or extra_offset < 0
			or extra_offset + EXTRA_RECORD_BYTES * extra_count > size):
		return "its extra records (%d at %d) are negative or lie outside the file" % [extra_count, extra_offset]
	header_palette = header.subarray(PALETTE_AT, PALETTE_AT + PALETTE_BYTES - 1)
	var table = file.get_buffer(4 * count) if count > 0 else PoolByteArray()
	if table.size() != 4 * count:
		return "its frame table cannot be read"
	frames = []
	for i in range(count):
		var offset = i32(table, 4 * i)
		if offset < 0 or offset + FRAME_HEADER_BYTES > size:
			return "frame %d: its header at %d lies outside the file" % [i, offset]
		file.seek(offset)
		var fields = file.get_buffer(20)
		if fields.size() != 20:
			return "frame %d: its header cannot be read" % i
		var frame = {"width": i32(fields, 0), "height": i32(fields, 4), "origin_x": i32(fields, 8),
				"origin_y": i32(fields, 12), "palette_offset": i32(fields, 16), "offset": offset}
		if frame.width < 0 or frame.height < 0:
			return "frame %d: a negative size (%d x %d)" % [i, frame.width, frame.height]
		if frame.width * frame.height > size - offset - FRAME_HEADER_BYTES:
			return "frame %d: its %d x %d pixels run past the end of the file" % [i, frame.width, frame.height]
		var at = frame.palette_offset
		if at != 0 and (at < 0 or at + PALETTE_BYTES > size):
			return "frame %d: its palette at %d lies outside the file" % [i, at]
		frames.append(frame)
	return ""


# 256 colours as RGBA, 4 bytes each, index 0 transparent; components above 63 count as 63, and
# 6 bits become 8 as (v << 2) | (v >> 4).
static func colour_table(palette):
	var table = PoolByteArray()
	table.resize(1024)
	for i in range(256):
		for c in range(3):
			var v = palette[3 * i + c]
			if v > 63:
				v = 63
			table[4 * i + c] = (v << 2) | (v >> 4)
		table[4 * i + 3] = 0 if i == 0 else 255
	return table


# Frame i's pixels through its palette as an RGBA Image, or null when they cannot be read.
func frame_image(i):
	var frame = frames[i]
	var count = frame.width * frame.height
	file.seek(frame.offset + FRAME_HEADER_BYTES)
	var pixels = file.get_buffer(count)
	if pixels.size() != count:
		return null
	var palette = header_palette
	if frame.palette_offset != 0:
		file.seek(frame.palette_offset)
		palette = file.get_buffer(PALETTE_BYTES)
		if palette.size() != PALETTE_BYTES:
			return null
	var table = colour_table(palette)
	var rgba = PoolByteArray()
	rgba.resize(4 * count)
	for p in range(count):
		var at = 4 * pixels[p]
		rgba[4 * p] = table[at]
		rgba[4 * p + 1] = table[at + 1]
		rgba[4 * p + 2] = table[at + 2]
		rgba[4 * p + 3] = table[at + 3]
	var image = Image.new()
	image.create_from_data(frame.width, frame.height, false, Image.FORMAT_RGBA8, rgba)
	return image


func close():
	if file.is_open():
		file.close()
