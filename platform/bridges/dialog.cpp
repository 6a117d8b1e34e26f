/*
 * Serves the pages' save, open and message dialogs. handle looks the operation up by name, parses
 * its arguments and hands a DialogEnv to the matching function, which turns the JSON options into
 * dialog options and asks Dialogs for the dialog. The reply is sent from the dialog's answer
 * callback, which may run after handle has returned. Paths chosen in the save dialog are recorded
 * in the shared PickedPaths.
 */
#include "platform/bridges/dialog.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/json.h"
#include "platform/json_args.h"
#include "platform/dirs.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

// Dialog options are read leniently: a value of the wrong kind counts as left out.
std::optional<std::string> text(const JsonArgs& args, std::string_view key) {
  auto v = args.optional_string(key);
  return v ? std::move(v.value()) : std::nullopt;
}

bool flag(const JsonArgs& args, std::string_view key) {
  const auto v = args.optional_bool(key);
  // True only when the key holds true; missing, false or a value of the wrong kind all give false.
  return v && v.value().value_or(false);
}

// Only object elements of "filters" are read; a filter keeps its non-empty string extensions, and
// one left with none is dropped. What the walks report is ignored, so an ill-formed list leaves
// only the filters gathered so far.
std::vector<FileFilter> filters(const JsonArgs& options) {
  std::vector<FileFilter> out;
  (void)options.for_each_element("filters", [&out](JsonElement& item) -> std::string {
    if (item.kind != JsonElement::Kind::kJson) return {};
    const auto filter = JsonArgs::parse(item.text);
    if (!filter) return {};
    FileFilter f;
    f.name = text(filter.value(), "name").value_or("");
    (void)filter.value().for_each_element("extensions", [&f](JsonElement& ext) -> std::string {
      if (ext.kind == JsonElement::Kind::kString && !ext.text.empty()) f.extensions.emplace_back(ext.text);
      return {};
    });
    if (!f.extensions.empty()) out.push_back(std::move(f));
    return {};
  });
  return out;
}

}  // namespace

void place_default_path(std::string_view default_path, const std::string& identifier, FileDialogOptions& options) {
  const auto desktop = base_directory(BaseDirectory::kDesktop, identifier);
  const fs::path p{std::string(default_path)};
  // No default path: the dialog opens in the Desktop when one is found, with no name.
  if (default_path.empty()) {
    if (desktop) options.folder = desktop->string();
    return;
  }
  // "/tmp/a.txt" gives the folder "/tmp" and the name "a.txt".
  if (p.is_absolute()) {
    options.folder = p.parent_path().string();
    options.name = p.filename().string();
    return;
  }
  // "notes/a.txt" gives the folder <Desktop>/notes and the name "a.txt"; without a Desktop the
  // folder is left as it was, but the name is still set.
  if (desktop) options.folder = (*desktop / p.parent_path()).string();
  options.name = p.filename().string();
}

namespace {

// What the operations share: the bridge's dialogs, the identifier that names the Desktop, and the record
// of the paths picked in the save dialog.
struct DialogEnv {
  // Refers into the bridge and lives only during one handle call; the answer callbacks copy what
  // they need instead of keeping it.
  Dialogs& dialogs;
  const std::string& identifier;
  const std::shared_ptr<PickedPaths>& picked;
};

// The common options of save and open, from {options: {title?, defaultPath?, filters?, ...}}.
struct FileOptions {
  JsonArgs given;
  FileDialogOptions dialog;
  std::string default_path;
};

FileOptions file_options(const JsonArgs& args) {
  auto given = args.optional_object("options");
  // Options that are missing or not an object become an empty set, so every option takes its
  // default.
  FileOptions out{given && given.value() ? std::move(*given.value()) : JsonArgs(), {}, {}};
  out.dialog.title = text(out.given, "title").value_or("");
  out.dialog.filters = filters(out.given);
  out.default_path = text(out.given, "defaultPath").value_or("");
  return out;
}

// Each operation asks for its dialog and replies once it is answered; false when the dialog is refused.
bool ask_save(const DialogEnv& env, std::string_view window, const JsonArgs& args, const ReplyFn& reply) {
  FileOptions options = file_options(args);
  place_default_path(options.default_path, env.identifier, options.dialog);
  return env.dialogs.save(window, std::move(options.dialog),
                          [picked = env.picked, reply](std::optional<std::string> chosen) {
                            if (!chosen) {
                              // A cancelled dialog replies null and records nothing.
                              reply(ok_reply("null"));
                              return;
                            }
                            // Recorded so the file bridge admits a write to this path even outside
                            // its scopes.
                            if (picked) picked->add(*chosen);
                            reply(ok_reply(json_string(*chosen)));
                          });
}

bool ask_open(const DialogEnv& env, std::string_view window, const JsonArgs& args, const ReplyFn& reply) {
  FileOptions options = file_options(args);
  options.dialog.multiple = flag(options.given, "multiple");
  options.dialog.directory = flag(options.given, "directory");
  if (!options.default_path.empty()) {
    const fs::path p(options.default_path);
    // An existing folder is opened as given, anything else in its parent: "/home/u/a.txt" opens in
    // "/home/u". Unlike save, a relative path is not placed in the Desktop and no name is set.
    options.dialog.folder = fs::is_directory(p) ? options.default_path : p.parent_path().string();
  }
  // Read before the options are moved into the dialog call.
  const bool multiple = options.dialog.multiple;
  return env.dialogs.open(window, std::move(options.dialog), [multiple, reply](std::vector<std::string> chosen) {
    std::string out;
    if (chosen.empty()) {
      out = "null";
    } else if (multiple) {
      JsonWriter w(out);
      w.begin_array();
      for (const std::string& path : chosen) w.string(path);
      w.end_array();
    } else {
      out = json_string(chosen.front());
    }
    reply(ok_reply(std::move(out)));
  });
}

bool ask_message(const DialogEnv& env, std::string_view window, const JsonArgs& args, const ReplyFn& reply) {
  const auto text_of_message = args.string("message");
  if (!text_of_message) {
    // A missing or ill-typed message is answered here, and true is returned because the operation
    // exists.
    reply(error_reply(text_of_message.error()));
    return true;
  }
  MessageOptions m;
  m.message = text_of_message.value();
  m.title = text(args, "title").value_or("");
  const std::string kind = text(args, "kind").value_or("info");
  // Any other kind, or none, gives an information message.
  m.kind = kind == "warning" ? MessageKind::kWarning : kind == "error" ? MessageKind::kError : MessageKind::kInfo;
  // okLabel wins over okButtonLabel; with neither the label is empty.
  m.ok_label = text(args, "okLabel").value_or(text(args, "okButtonLabel").value_or(""));
  m.cancel_label = text(args, "cancelLabel");
  // cancelLabel is tried first; with neither name the cancel label stays unset.
  if (!m.cancel_label) m.cancel_label = text(args, "cancelButtonLabel");
  return env.dialogs.message(window, std::move(m), [reply](bool ok) { reply(ok_reply(ok ? "true" : "false")); });
}

struct Operation {
  std::string_view name;
  bool (*run)(const DialogEnv&, std::string_view window, const JsonArgs& args, const ReplyFn& reply);
};

// The bridge's operations. Names are compared whole, byte for byte.
constexpr std::array kOperations = {
    Operation{"save", &ask_save},
    Operation{"open", &ask_open},
    Operation{"message", &ask_message},
};

}  // namespace

bool DialogBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                          const ReplyFn& reply) {
  const auto op = std::ranges::find(kOperations, operation, &Operation::name);
  if (op == kOperations.end()) return false;
  const auto args = JsonArgs::parse_call(op->name, call.args_json);
  // Bad arguments are reported before the display is checked, so without a display they still get
  // their own error.
  if (!args) {
    reply(error_reply(args.error()));
    return true;
  }
  if (!dialogs_) {
    reply(error_reply("dialogs are not available without a display"));
    return true;
  }
  // False from run means the dialog was refused; that refusal is reported here.
  if (!op->run(DialogEnv{*dialogs_, identifier_, picked_}, call.window, args.value(), reply)) {
    reply(error_reply(kTooManyDialogs));
  }
  // Every known operation counts as handled, whatever it replied.
  return true;
}

}  // namespace platform::bridges
