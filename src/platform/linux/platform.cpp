/*
 * Builds the Linux application in a fixed order. First it claims the single-instance lock, so a
 * second start hands its launch over and exits before it ever opens the display. Then it
 * initialises GTK and constructs the LinuxShell from the full original arguments. The shell is
 * given the instance listener, and a default window icon is set from the resource folder. The
 * returned LinuxApplication only owns the shell and forwards run() to it.
 */
#include "platform/linux/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/identity.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/tray.h"

#ifdef VERDLE_AUTOMATION
#include "platform/linux/startup_report.h"
#endif

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

// Lets callers hold just a shell::Application while the shell stays owned here for the
// application's whole life.
class LinuxApplication final : public shell::Application {
 public:
  explicit LinuxApplication(std::unique_ptr<LinuxShell> shell) : shell_(std::move(shell)) {}
  int run() override { return shell_->run(); }

 private:
  std::unique_ptr<LinuxShell> shell_;
};

}  // namespace

std::expected<std::unique_ptr<shell::Application>, std::string> build(const config::Context& ctx,
                                                                     shell::Hooks hooks, int argc,
                                                                     char** argv) {
  // The arguments as started, before GTK takes its own options out.
  std::vector<std::string> args(argv, argv + argc);
#ifdef VERDLE_AUTOMATION
  const bool report = startup_report::wanted(args);
  if (report) startup_report::step("application context built");
#endif

  // Before anything else: a second start hands its launch over and ends here.
  std::unique_ptr<InstanceListener> instance;
  // Without a private runtime folder the launcher still starts, only with no lock, so several may
  // then run side by side.
  if (auto dir = private_runtime_dir(); !dir) {
    std::fprintf(stderr, "single-instance handling is off: %s\n", dir.error().c_str());
  } else {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // A working folder that cannot be read is sent as empty text rather than failing the
    // hand-over.
    auto claim = claim_instance(*dir, SecondLaunch{args, ec ? std::string() : cwd.string()});
    if (!claim) return std::unexpected(claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) {
      // _Exit runs no destructors or atexit handlers, so buffered output is flushed by hand first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    instance = std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
  }

#ifdef VERDLE_AUTOMATION
  if (report) startup_report::step("single instance claimed");
#endif
  // gtk_init_check reports a missing display instead of aborting, and that becomes the error
  // handed back to the caller.
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
  g_set_application_name(std::string(config::product_name).c_str());
#ifdef VERDLE_AUTOMATION
  if (report) startup_report::step("GTK initialised");
#endif

  bool automation = false;
#ifdef VERDLE_AUTOMATION
  automation = std::ranges::find(args, "--automation") != args.end();
#endif

  auto shell = std::make_unique<LinuxShell>(ctx, std::move(hooks), std::move(args), automation);
  // The listener's destructor closes the lock, so it must outlive this function; the shell takes
  // it over.
  if (instance) shell->keep_instance(std::move(instance));
#ifdef VERDLE_AUTOMATION
  if (report) startup_report::step("web context made");
#endif
  if (auto dir = shell->resource_dir()) {
    // Every window without an icon of its own shows the product mark.
    const auto icon = *dir / "icons" / "32x32.png";
    std::error_code ec;
    if (std::filesystem::exists(icon, ec)) gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
  }
  return std::make_unique<LinuxApplication>(std::move(shell));
}

}  // namespace platform::linux_gtk
