#include "platform/bridges/dialog.h"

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
  return v && v.value().value_or(false);
}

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
  if (default_path.empty()) {
    if (desktop) options.folder = desktop->string();
    return;
  }
  if (p.is_absolute()) {
    options.folder = p.parent_path().string();
    options.name = p.filename().string();
    return;
  }
  if (desktop) options.folder = (*desktop / p.parent_path()).string();
  options.name = p.filename().string();
}

bool DialogBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                          const ReplyFn& reply) {
  if (operation != "save" && operation != "open" && operation != "message") return false;
  const auto parsed = JsonArgs::parse_call(operation, call.args_json);
  if (!parsed) {
    reply(error_reply(parsed.error()));
    return true;
  }
  const JsonArgs& args = parsed.value();
  if (!dialogs_) {
    reply(error_reply("dialogs are not available without a display"));
    return true;
  }

  if (operation == "message") {
    MessageOptions m;
    const auto message = args.string("message");
    if (!message) {
      reply(error_reply(message.error()));
      return true;
    }
    m.message = message.value();
    m.title = text(args, "title").value_or("");
    const std::string kind = text(args, "kind").value_or("info");
    m.kind = kind == "warning" ? MessageKind::kWarning : kind == "error" ? MessageKind::kError : MessageKind::kInfo;
    m.ok_label = text(args, "okLabel").value_or(text(args, "okButtonLabel").value_or(""));
    m.cancel_label = text(args, "cancelLabel");
    if (!m.cancel_label) m.cancel_label = text(args, "cancelButtonLabel");
    reply(ok_reply(dialogs_->message(call.window, m) ? "true" : "false"));
    return true;
  }

  auto given = args.optional_object("options");
  const JsonArgs options = given && given.value() ? std::move(*given.value()) : JsonArgs();
  FileDialogOptions f;
  f.title = text(options, "title").value_or("");
  f.filters = filters(options);
  const std::string default_path = text(options, "defaultPath").value_or("");

  if (operation == "save") {
    place_default_path(default_path, identifier_, f);
    const auto chosen = dialogs_->save(call.window, f);
    if (!chosen) {
      reply(ok_reply("null"));
      return true;
    }
    if (picked_) picked_->add(*chosen);
    reply(ok_reply(json_string(*chosen)));
    return true;
  }

  f.multiple = flag(options, "multiple");
  f.directory = flag(options, "directory");
  if (!default_path.empty()) {
    const fs::path p(default_path);
    f.folder = fs::is_directory(p) ? default_path : p.parent_path().string();
  }
  const auto chosen = dialogs_->open(call.window, f);
  std::string out;
  if (chosen.empty()) {
    out = "null";
  } else if (f.multiple) {
    JsonWriter w(out);
    w.begin_array();
    for (const std::string& path : chosen) w.string(path);
    w.end_array();
  } else {
    out = json_string(chosen.front());
  }
  reply(ok_reply(std::move(out)));
  return true;
}

}  // namespace platform::bridges
