/*
 * Declares a QString constant for each icon path, and the call that registers the collection
 * holding the images. One macro table pairs variable names with file names: this header expands it
 * into extern declarations and icons.cpp into definitions, so a new row reaches both at once. Each
 * place passes its own two-argument macro as X and undefines it afterwards. The constants are only
 * paths; loading the image behind one needs initIconResources() to have run. The colour map
 * previews stand outside the table as an array, so its size has to be kept equal by hand in both
 * files.
 */
#ifndef ICONS_H
#define ICONS_H

#include <QString>

// Every icon path of the compiled-in collection "kvkestran": X(variable, file name).
#define KV_ICON_TABLE(X) \
    X(g_kestran_16_icon, kestran_16) \
    X(g_warning_icon, warning_64) \
    X(g_critical_icon, critical_48) \
    X(g_question_icon, question_48) \
    X(g_information_icon, information_48) \
    X(g_load_file_icon, file_load) \
    X(g_referesh_24_icon, refresh_24) \
    X(g_flip_16_icon, flip_24) \
    X(g_cutting_xy_icon, cutting_XY_16) \
    X(g_cutting_xz_icon, cutting_XZ_16) \
    X(g_cutting_yz_icon, cutting_YZ_16) \
    X(g_sbs_horizontal_icon, sbs_horizontal_16) \
    X(g_sbs_vertical_icon, sbs_vertical_16) \
    X(g_small_x_icon, small_x) \
    X(g_critical_16_icon, critical_16) \
    X(g_backward_16_icon, backward_16) \
    X(g_firststep_16_icon, firststep_16) \
    X(g_laststep_16_icon, laststep_16) \
    X(g_forward_16_icon, forward_16) \
    X(g_pause_16_icon, pause_16) \
    X(g_play_16_icon, play_16) \
    X(g_stop_16_icon, stop_16) \
    X(g_arrow_up_16_icon, arrow_up_16) \
    X(g_arrow_down_16_icon, arrow_down_16) \
    X(g_font_16_icon, font_16) \
    X(g_handbook_16_icon, handbook_16) \
    X(g_quit_16_icon, quit_16) \
    X(g_draw_point_16_icon, draw_point_16) \
    X(g_set_point_16_icon, set_point_16) \
    X(g_draw_line_16_icon, draw_line_16) \
    X(g_cursor_16_icon, cursor_16) \
    X(g_ok_16_icon, ok_16) \
    X(g_preview_16_icon, preview_16) \
    X(g_add_19_icon, add_19) \
    X(g_delete_19_icon, delete_19) \
    X(g_tile_32_icon, tile_32) \
    X(g_cascade_32_icon, cascade_32) \
    X(g_grid_16_icon, grid_16) \
    X(g_compare_16_icon, compare_16) \
    X(g_vector_16_icon, vector_16) \
    X(g_isoline_16_icon, isoline_16) \
    X(g_export_16_icon, export_16) \
    X(g_refresh_16_icon, refresh_16) \
    X(g_help_16_icon, help_16) \
    X(g_information_16_icon, information_16) \
    X(g_close_16_icon, close_16) \
    X(g_close_window_16_icon, close_window_16) \
    X(g_close_all_window_16_icon, close_all_window_16) \
    X(g_cube_16_icon, cube_16) \
    X(g_ruler_16_icon, ruler_16) \
    X(g_duplicate_16_icon, duplicate_16) \
    X(g_customize_16_icon, customize_16) \
    X(g_memory_16_icon, memory_16) \
    X(g_infobox_16_icon, infobox_16) \
    X(g_anchor_16_icon, anchor_16) \
    X(g_zoom_16_icon, zoom_16) \
    X(g_vertical_16_icon, vertical_16) \
    X(g_horizontal_16_icon, horizontal_16) \
    X(g_border_bottom_16_icon, border_bottom_16) \
    X(g_border_top_16_icon, border_top_16) \
    X(g_border_left_16_icon, border_left_16) \
    X(g_border_right_16_icon, border_right_16) \
    X(g_border_horizontal_16_icon, border_horizontal_16) \
    X(g_border_vertical_16_icon, border_vertical_16) \
    X(g_border_ascending_16_icon, border_ascending_16) \
    X(g_border_descending_16_icon, border_descending_16) \
    X(g_color_16_icon, color_16) \
    X(g_color_fill_16_icon, color_fill_16) \
    X(g_border_outline_16_icon, border_outline_16) \
    X(g_minorring_16_icon, minorring_16) \
    X(g_scale_size_16_icon, scale_size_16) \
    X(g_scale_bar_32_icon, scale_bar_32) \
    X(g_points_lines_16_icon, points_lines_16) \
    X(g_scan_line_16_icon, scan_line_16) \
    X(g_scan_time_16_icon, scan_time_16) \
    X(g_scan_value_16_icon, scan_value_16) \
    X(g_scan_nonzero_16_icon, scan_nonzero_16) \
    X(g_commands_16_icon, commands_16) \
    X(g_repmir_0_16_icon, repmir_0_16) \
    X(g_repmir_1_16_icon, repmir_1_16) \
    X(g_repmir_2_16_icon, repmir_2_16) \
    X(g_repmir_3_16_icon, repmir_3_16) \
    X(g_repmir_4_16_icon, repmir_4_16) \
    X(g_fit_size_16_icon, fit_size_16) \
    X(g_set_size_16_icon, set_size_16) \
    X(g_script_16_icon, script_16) \
    X(g_record_16_icon, record_16)

// The semicolon belongs to the macro because the table's rows follow one another without a
// separator. The row X(g_flip_16_icon, flip_24) declares g_flip_16_icon here and drops the file
// name, which only the definition uses, giving ":/flip_24.png". The number in a variable's name
// therefore need not match the one in its file's name.
#define KV_DECLARE_ICON(var, file) extern const QString var;
// A const at namespace scope has internal linkage unless it was declared extern before, so
// icons.cpp must include this header for its definitions to be seen by other files. The strings
// are set up during static initialisation, whose order between files is not fixed: a static object
// elsewhere must not read them in its constructor.
KV_ICON_TABLE(KV_DECLARE_ICON)
#undef KV_DECLARE_ICON

// Previews of the built-in colour maps; element i shows map i + 1.
extern const QString g_colorscale_16_icon[11];

// Registers the compiled-in collection; the library is static, so the linker
// would otherwise drop it. Call before the first widget is built.
void initIconResources();

#endif // ICONS_H
