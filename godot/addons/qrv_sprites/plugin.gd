# The editor plugin: registers the importer of sprite files while the plugin is enabled.
tool
extends EditorPlugin

var importer = null


func _enter_tree():
	importer = preload("sprite_file_import.gd").new()
	add_import_plugin(importer)


func _exit_tree():
	remove_import_plugin(importer)
	importer = null
