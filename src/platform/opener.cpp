/*
 * Hands a URI to the desktop's default handler through GIO, or asks the file manager over the
 * session bus to show files. When the bus or the call on it fails, revealing falls back to
 * launching the first file's parent folder through the same opener. Failures come back as a text
 * for the caller.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <filesystem>

namespace zoz::platform {

ShellResult open_with_system(std::string_view url) {
  GError* error = nullptr;
  std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return "无法打开地址: " + message;
  }
  return support::Ok{};
}

ShellResult reveal_in_file_manager(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::string("no path to reveal");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      // A path that cannot become a URI, such as a relative one, is left out of the list.
      if (uri != nullptr) {
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
      }
    }
    // g_variant_new ends the builder and the call takes over the floating result, so neither is
    // freed here. The wait is bounded at 3000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return support::Ok{};
    }
  }
  g_clear_error(&error);
  // For "/home/a/b.txt" this opens "/home/a". A bare "b.txt" has an empty parent, which yields no
  // URI and ends in the error below.
  std::filesystem::path folder = std::filesystem::path(paths.front()).parent_path();
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::string("无法显示文件所在位置");
  ShellResult result = open_with_system(uri);
  g_free(uri);
  return result;
}

}  // namespace zoz::platform
