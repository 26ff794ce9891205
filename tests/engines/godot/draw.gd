# Draws imported sprite files as a game would, for the engines' test: res://draw.json names
# jobs, each a SpriteFrames resource imported from a sprite file, the points its frames are
# drawn on ({frame, x, y}) and the size of the picture. Each frame is an AnimatedSprite with its
# default settings, placed on its point, in a Viewport of the picture's size with a clear
# background; the Viewport's picture is saved as the job's PNG. res://drawn.json answers what
# each resource held (frame count, speed, loop, texture kinds, atlas flags), and whether each
# of `refused` failed to load.
#
#     godot3 --path PROJECT --script res://draw.gd
extends SceneTree


func _init():
	call_deferred("run")


func describe(frames):
	var info = {"count": frames.get_frame_count("default"),
			"speed": frames.get_animation_speed("default"),
			"loop": frames.get_animation_loop("default"), "animations": frames.get_animation_names(),
			"kinds": [], "flags": [], "sizes": []}
	var atlases = {}
	for i in range(info.count):
		var texture = frames.get_frame("default", i)
		info.kinds.append(texture.get_class())
		info.flags.append(texture.atlas.flags if texture is AtlasTexture else -1)
		info.sizes.append([texture.get_width(), texture.get_height()])
		if texture is AtlasTexture:
			atlases[texture.atlas.get_rid().get_id()] = true
	info["atlases"] = atlases.size()
	return info


func run():
	var file = File.new()
	file.open("res://draw.json", File.READ)
	var jobs = parse_json(file.get_as_text())
	file.close()
	var answer = {"jobs": [], "refused": {}}
	var viewports = []
	for job in jobs.jobs:
		var frames = load(job.resource)
		if frames == null:
			answer.jobs.append({"loaded": false})
			viewports.append(null)
			continue
		var viewport = Viewport.new()
		viewport.size = Vector2(job.width, job.height)
		viewport.transparent_bg = true
		viewport.disable_3d = true
		viewport.usage = Viewport.USAGE_2D
		viewport.render_target_v_flip = true
		viewport.render_target_update_mode = Viewport.UPDATE_ALWAYS
		get_root().add_child(viewport)
		for point in job.points:
			var sprite = AnimatedSprite.new()
			sprite.frames = frames
			sprite.frame = int(point.frame)
			sprite.position = Vector2(point.x, point.y)
			viewport.add_child(sprite)
		var info = describe(frames)
		info["loaded"] = true
		answer.jobs.append(info)
		viewports.append(viewport)
	for path in jobs.refused:
		answer.refused[path] = ResourceLoader.exists(path) and load(path) != null
	for _i in range(3):
		yield(self, "idle_frame")
	yield(VisualServer, "frame_post_draw")
	for k in range(jobs.jobs.size()):
		if viewports[k] != null:
			viewports[k].get_texture().get_data().save_png(jobs.jobs[k].output)
	file.open("res://drawn.json", File.WRITE)
	file.store_string(to_json(answer))
	file.close()
	quit()
