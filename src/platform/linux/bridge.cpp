// The page bridge of one window: the scripts, the native handlers in the bridge world,
// the answer channel and event delivery.
#include <atomic>
#include <memory>
#include <utility>

#include "platform/linux/addresses.h"
#include "platform/linux/bridge_message.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/page_scripts.h"

namespace platform::linux_gtk {

namespace {

// Answers exactly once, on the main thread, whichever thread answers. A Reply dropped
// unanswered still settles the page's promise.
class LinuxReply final : public shell::Reply {
 public:
  LinuxReply(WebKitScriptMessageReply* reply, JSCContext* jsc)
      : reply_(webkit_script_message_reply_ref(reply)), jsc_(JSC_CONTEXT(g_object_ref(jsc))) {}
  ~LinuxReply() override {
    if (claim()) send(error_text(id_, shell::OrderedJson("The command ended without an answer.")));
  }
  LinuxReply(const LinuxReply&) = delete;
  LinuxReply& operator=(const LinuxReply&) = delete;

  void set_id(shell::Json id) { id_ = std::move(id); }

  void resolve(const shell::OrderedJson& answer) override {
    if (claim()) send(answer_text(id_, answer));
  }
  void reject(const shell::OrderedJson& error) override {
    if (claim()) send(error_text(id_, error));
  }

 private:
  bool claim() { return !answered_.exchange(true); }

  // An answer given on the main thread (inline commands, refusals) goes back at once; a
  // later turn of the loop would only add a wait between the page and its answer.
  void send(std::string text) {
    auto deliver = [reply = std::exchange(reply_, nullptr), jsc = std::exchange(jsc_, nullptr),
                    text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(jsc, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsc);
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      deliver();
    } else {
      post_to_main(std::move(deliver));
    }
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* jsc_;
  shell::Json id_;
};

std::string text_of(JSCValue* value) {
  gchar* raw = jsc_value_to_string(value);
  std::string out = raw ? raw : "";
  g_free(raw);
  return out;
}

// The call's text is read where JSC left it, without a copy of its own.
std::expected<CallMessage, CallRefusal> read_message(JSCValue* value) {
  std::unique_ptr<gchar, decltype(&g_free)> raw(jsc_value_to_string(value), &g_free);
  return read_call_message(raw ? std::string_view(raw.get()) : std::string_view());
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void LinuxWindow::install_bridge() {
  // Connected before registering, so no message can come in unheard.
  const std::string reply_signal = std::string("script-message-with-reply-received::") + bridge_handler;
  const std::string opener_signal = std::string("script-message-received::") + opener_handler;
  g_signal_connect(content_, reply_signal.c_str(), G_CALLBACK(on_bridge_message), this);
  g_signal_connect(content_, opener_signal.c_str(), G_CALLBACK(on_opener_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_handler, bridge_world);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, opener_handler, bridge_world);

  add_script(content_, host_shim_script, nullptr);
  add_script(content_, bridge_relay_script, bridge_world);
  add_script(content_, link_opener_script, bridge_world);
}

gboolean LinuxWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto answer = std::make_shared<LinuxReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer->reject(shell::OrderedJson("The call is not JSON text."));
    return TRUE;
  }
  auto message = read_message(value);
  if (!message) {
    answer->set_id(std::move(message.error().id));
    answer->reject(shell::OrderedJson(message.error().message));
    return TRUE;
  }
  answer->set_id(std::move(message->id));

  // Who called is what this shell knows: the window whose content manager took the
  // message, and the address its view shows.
  shell::Call call;
  call.window = self->label_;
  call.url = self->url();
  call.command = std::move(message->command);
  call.args = std::move(message->args);
  call.reply = std::move(answer);
  self->shell_.dispatch(call);
  return TRUE;
}

void LinuxWindow::on_opener_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The opener belongs to the launcher's own pages in the main and About windows.
  if (!is_launcher_window(self->label_)) return;
  if (!is_own_page(self->url())) return;
  const std::string url = text_of(value);
  if (!opener_accepts(url)) return;
  (void)self->shell_.open_url(url);
}

void LinuxWindow::deliver_event(const std::string& name, const std::string& payload_text) {
  if (!view_ || !is_own_page(url())) return;
  // Name and payload travel as arguments, never spliced into the script.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  static constexpr const char* body = "if (window.__HOST_EMIT__) window.__HOST_EMIT__(name, payload);";
  webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace platform::linux_gtk
