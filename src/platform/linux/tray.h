// One notification-area icon on libayatana-appindicator3, for the files of this folder only.
// Everything here runs on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace platform::linux_gtk {

class LinuxShell;

class TrayIcon {
 public:
  // Without a session bus there is no notification area to talk to: the icon keeps its
  // menu and answers as usual, and nothing shows.
  TrayIcon(LinuxShell& shell, const shell::TraySpec& want, bool session_bus);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Replaces the whole menu.
  void set_menu(const shell::Menu& menu);

 private:
  LinuxShell& shell_;
  std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // owned reference
  std::filesystem::path icon_file_;
};

// The private folder the tray's picture files go to: $XDG_RUNTIME_DIR/{identifier}, or a
// folder of our own in /tmp; made with mode 0700 and refused when someone else owns it.
std::expected<std::filesystem::path, std::string> private_runtime_dir();

}  // namespace platform::linux_gtk
