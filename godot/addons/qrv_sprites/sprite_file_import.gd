# Imports a QRV sprite file (.qrv) as a SpriteFrames resource: its animation "default" holds
# every frame in order, looping at the import's rate (the viewer's default, 7.5 frames a
# second, unless set otherwise).
#
# Every frame is an AtlasTexture on the animation's common canvas: a picture of even width and
# height whose centre is the point, large enough to hold every frame at its origin. Its region
# is the frame's pixels on an atlas page, its margin the rest of the canvas, so that an
# AnimatedSprite with its default settings (centred, no offset) placed on a point draws the
# frame's top-left corner at the point plus the frame's origin, as the viewer does. The pages
# are RGBA without filter or mipmaps, each frame through its own palette; an empty frame is a
# transparent canvas.
#
# The file's bytes are read here (sprite_file_reader.gd), not through an exported sheet: the
# project then needs nothing but the sprite file and this plugin on every machine that opens
# it, and a changed file is imported again by Godot itself.
tool
extends EditorImportPlugin

const SpriteFileReader = preload("sprite_file_reader.gd")

# The largest canvas side: its coordinates stay whole in the 32-bit floats of a Rect2.
const MAX_CANVAS = 1 << 24
const GAP = 1  # pixels between the frames on a page


func get_importer_name():
	return "qrv_sprites.sprite_file"


func get_visible_name():
	return "QRV Sprite Frames"


func get_recognized_extensions():
	return ["qrv"]


func get_save_extension():
	return "res"


func get_resource_type():
	return "SpriteFrames"


func get_preset_count():
	return 1


func get_preset_name(_preset):
	return "Default"


func get_priority():
	return 1.0


func get_import_order():
	return 0


func get_import_options(_preset):
	return [
		{"name": "fps", "default_value": 7.5, "property_hint": PROPERTY_HINT_RANGE,
			"hint_string": "0.01,1000,0.01"},
		{"name": "atlas_size", "default_value": 4096, "property_hint": PROPERTY_HINT_RANGE,
			"hint_string": "16,16384,1"},
	]


func get_option_visibility(_option, _options):
	return true


func refuse(source_file, reason, error = ERR_FILE_CORRUPT):
	push_error("QRV sprite file %s refused: %s" % [source_file, reason])
	return error


static func larger(a, b):
	return a if a > b else b


# Shelf packing of sizes [w, h] on pages no wider or taller than `limit`, the tallest first:
# answers [place [page, x, y] for each size, page sizes [w, h]].
static func pack(sizes, limit):
	var order = range(sizes.size())
	order.sort_custom(Heights.new(sizes), "taller")
	var places = []
	places.resize(sizes.size())
	var pages = []
	var x = 0
	var y = 0
	var row = 0
	for i in order:
		var w = sizes[i][0]
		var h = sizes[i][1]
		if pages.empty():
			pages.append([0, 0])
		if x > 0 and x + w > limit:
			x = 0
			y += row + GAP
			row = 0
		if y > 0 and y + h > limit:
			pages.append([0, 0])
			x = 0
			y = 0
			row = 0
		var last = pages.size() - 1
		places[i] = [last, x, y]
		pages[last][0] = larger(pages[last][0], x + w)
		pages[last][1] = larger(pages[last][1], y + h)
		x += w + GAP
		row = larger(row, h)
	return [places, pages]


class Heights:
	var sizes

	func _init(of):
		sizes = of

	func taller(a, b):
		if sizes[a][1] != sizes[b][1]:
			return sizes[a][1] > sizes[b][1]
		return a < b


func import(source_file, save_path, options, _platform_variants, _gen_files):
	var reader = SpriteFileReader.new()
	var reason = reader.open(source_file)
	if reason != "":
		reader.close()
		return refuse(source_file, reason)
	# Pages within what Godot's images hold, whatever an import file was edited to say.
	var limit = int(clamp(int(options.atlas_size), 16, 16384))
	# The common canvas: half its width and height, from every frame with pixels.
	var half_width = 1
	var half_height = 1
	var sizes = []  # what is packed: each frame with pixels, and one transparent pixel
	var slots = []  # for each frame, its entry in `sizes`
	var empty = -1  # the entry of the transparent pixel that empty frames show
	for i in range(reader.frames.size()):
		var frame = reader.frames[i]
		if frame.width == 0 or frame.height == 0:
			if empty < 0:
				empty = sizes.size()
				sizes.append([1, 1])
			slots.append(empty)
			continue
		slots.append(sizes.size())
		if frame.width > limit or frame.height > limit:
			reader.close()
			return refuse(source_file, "frame %d of %d x %d is larger than an atlas page of %d x %d (the import's atlas_size)"
					% [i, frame.width, frame.height, limit, limit])
		half_width = larger(half_width, larger(-frame.origin_x, frame.origin_x + frame.width))
		half_height = larger(half_height, larger(-frame.origin_y, frame.origin_y + frame.height))
		sizes.append([frame.width, frame.height])
	if 2 * half_width > MAX_CANVAS or 2 * half_height > MAX_CANVAS:
		reader.close()
		return refuse(source_file, "the frames' common canvas of %d x %d, every frame at its origin about the centre, is larger than %d x %d"
				% [2 * half_width, 2 * half_height, MAX_CANVAS, MAX_CANVAS])
	var canvas = Vector2(2 * half_width, 2 * half_height)

	var packed = pack(sizes, limit)
	# Pages that would be mostly gaps (frames of very different shapes) give way to a page a
	# frame, so that the pages never hold much more than the frames themselves.
	var frame_area = 0
	for s in sizes:
		frame_area += s[0] * s[1]
	var page_area = 0
	for p in packed[1]:
		page_area += p[0] * p[1]
	if page_area > 4 * frame_area + 65536:
		var places = []
		var pages = []
		for s in sizes:
			places.append([pages.size(), 0, 0])
			pages.append([s[0], s[1]])
		packed = [places, pages]
	var places = packed[0]
	var page_images = []
	for p in packed[1]:
		var page = Image.new()
		page.create(p[0], p[1], false, Image.FORMAT_RGBA8)
		page_images.append(page)

	var regions = []  # for each frame: [page, Rect2 of its pixels on the page, its Rect2 margin]
	for i in range(reader.frames.size()):
		var frame = reader.frames[i]
		var place = places[slots[i]]
		if frame.width == 0 or frame.height == 0:
			regions.append([place[0], Rect2(place[1], place[2], 1, 1),
					Rect2(0, 0, canvas.x - 1, canvas.y - 1)])
			continue
		var image = reader.frame_image(i)
		if image == null:
			reader.close()
			return refuse(source_file, "frame %d: its pixels cannot be read" % i)
		page_images[place[0]].blit_rect(image, Rect2(0, 0, frame.width, frame.height),
				Vector2(place[1], place[2]))
		var left = half_width + frame.origin_x
		var top = half_height + frame.origin_y
		regions.append([place[0], Rect2(place[1], place[2], frame.width, frame.height),
				Rect2(left, top, canvas.x - frame.width, canvas.y - frame.height)])
	reader.close()

	var textures = []
	for page in page_images:
		var texture = ImageTexture.new()
		texture.create_from_image(page, 0)  # no filter, no mipmaps, no repeat
		textures.append(texture)
	var sprite_frames = SpriteFrames.new()
	sprite_frames.set_animation_speed("default", float(options.fps))
	sprite_frames.set_animation_loop("default", true)
	for r in regions:
		var texture = AtlasTexture.new()
		texture.atlas = textures[r[0]]
		texture.region = r[1]
		texture.margin = r[2]
		sprite_frames.add_frame("default", texture)
	var error = ResourceSaver.save("%s.%s" % [save_path, get_save_extension()], sprite_frames)
	if error != OK:
		return refuse(source_file, "the imported frames cannot be saved (error %d)" % error, error)
	return OK
