// The headless harness: runs the launcher's setup with the recording shell, then reads one
// page call per line on standard input and prints answers, errors and events as JSON lines.
//
//   dispatch [--resources DIR] [--service URL]
//   (URL: where manifests and icons come from; default a loopback port nothing listens on)
//   in:  {"window": "main", "cmd": "settings_read", "args": {}}
//   out: {"call": N, "answer": VALUE} | {"call": N, "error": VALUE} | {"event": NAME, "payload": VALUE}
//        | {"tray": MENU} | {"opened": URL} | {"window": {label, url, title, width, height, x, y}}
#include <atomic>
#include <cstdio>
#include <expected>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "app/setup.h"
#include "base/json.h"
#include "config/identity.h"
#include "shell/test_shell.h"

namespace {

using base::json::Ordered;

std::mutex out_mutex;

void print_line(const Ordered& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((base::json::write_compact(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::atomic<long> outstanding{0};

class LineReply : public shell::Reply {
 public:
  LineReply(long n, shell::Shell& shell) : n_(n), shell_(shell) {}
  void resolve(const shell::OrderedJson& answer) override { finish("answer", answer); }
  void reject(const shell::OrderedJson& error) override { finish("error", error); }

 private:
  void finish(const char* kind, const shell::OrderedJson& value) {
    if (done_.exchange(true)) return;
    Ordered line;
    line["call"] = n_;
    line[kind] = value;
    print_line(line);
    --outstanding;
    shell_.run_on_main([] {});  // wakes the main loop to see that all calls are answered
  }
  long n_;
  shell::Shell& shell_;
  std::atomic<bool> done_{false};
};

Ordered menu_json(const shell::Menu& menu) {
  Ordered items = Ordered::array();
  for (const auto& item : menu) {
    Ordered entry;
    switch (item.kind) {
      case shell::MenuItem::Kind::separator:
        entry["separator"] = true;
        break;
      case shell::MenuItem::Kind::submenu:
        entry["text"] = item.text;
        entry["enabled"] = item.enabled;
        entry["items"] = menu_json(item.items);
        break;
      case shell::MenuItem::Kind::item:
        entry["id"] = item.id;
        entry["text"] = item.text;
        entry["enabled"] = item.enabled;
        break;
    }
    items.push_back(std::move(entry));
  }
  return items;
}

// The call a line holds, or why it holds none. "window" is "main" when absent; "args" go
// to the dispatcher as sent (an empty object when absent), which judges them as the
// bridge's calls are judged.
std::expected<shell::Call, std::string> read_call_line(const std::string& text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& v = parsed->value;
  if (!v.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) return std::unexpected(std::string("no \"cmd\" text"));
  shell::Call call;
  call.window = "main";
  if (auto window = v.find("window"); window != v.end()) {
    if (!window->is_string()) return std::unexpected(std::string("\"window\" is not a text"));
    call.window = window->get<std::string>();
  }
  call.url = std::string(config::page_origin) + "/index.html";
  call.command = cmd->get<std::string>();
  auto args = v.find("args");
  call.args = args != v.end() ? *args : base::json::Value::object();
  return call;
}

std::filesystem::path own_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const auto environment = base::env::Environment::of_process();
  std::filesystem::path resources = own_folder();
  std::string service = "https://127.0.0.1:1";
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--resources" && i + 1 < argc) {
      resources = argv[++i];
    } else if (std::string(argv[i]) == "--service" && i + 1 < argc) {
      service = argv[++i];
    } else if (std::string(argv[i]) == "--watch") {
      watch = true;
    } else {
      std::fprintf(stderr, "usage: dispatch [--resources DIR] [--service URL] [--watch]\n");
      return 2;
    }
  }

  shell::TestShell shell(resources, {(resources / "zindleapp-verdle-launcher").string()});
  shell.on_emit = [](const shell::TestShell::Emitted& e) {
    Ordered line;
    line["event"] = e.event;
    line["payload"] = Ordered::parse(e.payload);
    print_line(line);
  };
  shell.on_tray_set = [](const shell::Menu& menu) { print_line(Ordered{{"tray", menu_json(menu)}}); };
  shell.on_open = [](const std::string& url) { print_line(Ordered{{"opened", url}}); };
  shell.on_window = [](const shell::WindowSpec& want) {
    Ordered w;
    w["label"] = want.label;
    w["url"] = want.url;
    w["title"] = want.title;
    w["width"] = want.size.width;
    w["height"] = want.size.height;
    w["x"] = want.position ? Ordered(want.position->x) : Ordered(nullptr);
    w["y"] = want.position ? Ordered(want.position->y) : Ordered(nullptr);
    print_line(Ordered{{"window", w}});
  };

  base::tasks::Runtime runtime;
  app::Instance instance;
  instance.update_feed = "https://127.0.0.1:1/launcher/latest.json";
  instance.models_watch = watch;  // a page starts it with "models_watch" otherwise
  instance.environment = environment;
  if (auto ok = app::setup_launcher(shell, runtime, instance); !ok) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
    return 1;
  }
  instance.app->service = service;

  std::atomic<bool> input_ended{false};
  std::thread reader([&] {
    long n = 0;
    std::string text;
    while (std::getline(std::cin, text)) {
      const long call_number = ++n;
      ++outstanding;
      shell.run_on_main([&, call_number, text] {
        auto reply = std::make_shared<LineReply>(call_number, shell);
        auto call = read_call_line(text);
        if (!call) {
          reply->reject(Ordered("not a call line: " + call.error()));
          return;
        }
        call->reply = reply;
        const std::string name = call->command;
        if (!app::dispatch_command(*instance.app, *call)) reply->reject(Ordered("Command " + name + " not found"));
      });
    }
    input_ended = true;
    shell.run_on_main([] {});
  });

  shell.pump_until([&] { return input_ended && outstanding == 0; }, std::chrono::hours(24));
  reader.join();
  std::fflush(stdout);
  // Blocking jobs that outlive their answers are not waited for.
  std::_Exit(0);
}
