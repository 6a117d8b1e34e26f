#include "platform/bridges/dialog.h"

#include <filesystem>

#include "platform/bridges/json_io.h"
#include "platform/dirs.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text(simdjson::dom::element object, std::string_view key) {
  std::string_view s;
  const auto v = member(object, key);
  if (!v || v->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

bool flag(simdjson::dom::element object, std::string_view key) {
  bool b = false;
  const auto v = member(object, key);
  return v && v->get_bool().get(b) == simdjson::SUCCESS && b;
}

std::vector<FileFilter> filters(simdjson::dom::element options) {
  std::vector<FileFilter> out;
  simdjson::dom::array list;
  const auto v = member(options, "filters");
  if (!v || v->get_array().get(list) != simdjson::SUCCESS) return out;
  for (const auto item : list) {
    if (!item.is_object()) continue;
    FileFilter f;
    f.name = text(item, "name").value_or("");
    simdjson::dom::array exts;
    const auto e = member(item, "extensions");
    if (e && e->get_array().get(exts) == simdjson::SUCCESS) {
      for (const auto ext : exts) {
        std::string_view s;
        if (ext.get_string().get(s) == simdjson::SUCCESS && !s.empty()) f.extensions.emplace_back(s);
      }
    }
    if (!f.extensions.empty()) out.push_back(std::move(f));
  }
  return out;
}

void append_path(std::string& out, const std::string& path) { append_text(out, path); }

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

bool DialogBridge::handle(std::string_view operation, const PageCall& call, const std::vector<ScopeEntries>&,
                          const ReplyFn& reply) {
  if (operation != "save" && operation != "open" && operation != "message") return false;
  simdjson::dom::parser parser;
  std::string error;
  const auto args = parse_args(parser, call.args_json, operation, error);
  if (!args) {
    reply(error_reply(error));
    return true;
  }
  if (!dialogs_) {
    reply(error_reply("dialogs are not available without a display"));
    return true;
  }

  if (operation == "message") {
    MessageOptions m;
    const auto message = text(*args, "message");
    if (!message) {
      reply(error_reply(invalid_args(operation, "message", "expected a string")));
      return true;
    }
    m.message = *message;
    m.title = text(*args, "title").value_or("");
    const std::string kind = text(*args, "kind").value_or("info");
    m.kind = kind == "warning" ? MessageKind::kWarning : kind == "error" ? MessageKind::kError : MessageKind::kInfo;
    m.ok_label = text(*args, "okLabel").value_or(text(*args, "okButtonLabel").value_or(""));
    m.cancel_label = text(*args, "cancelLabel");
    if (!m.cancel_label) m.cancel_label = text(*args, "cancelButtonLabel");
    reply(ok_json(dialogs_->message(call.window, m) ? "true" : "false"));
    return true;
  }

  simdjson::dom::element options;
  if (const auto o = member(*args, "options"); o && o->is_object()) {
    options = *o;
  } else if (parser.parse(std::string_view("{}")).get(options) != simdjson::SUCCESS) {
    reply(error_reply("internal error"));
    return true;
  }
  FileDialogOptions f;
  f.title = text(options, "title").value_or("");
  f.filters = filters(options);
  const std::string default_path = text(options, "defaultPath").value_or("");

  if (operation == "save") {
    place_default_path(default_path, identifier_, f);
    const auto chosen = dialogs_->save(call.window, f);
    if (!chosen) {
      reply(ok_json("null"));
      return true;
    }
    if (picked_) picked_->add(*chosen);
    std::string out;
    append_path(out, *chosen);
    reply(ok_json(std::move(out)));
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
    out = "[";
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_path(out, chosen[i]);
    }
    out.push_back(']');
  } else {
    append_path(out, chosen.front());
  }
  reply(ok_json(std::move(out)));
  return true;
}

}  // namespace platform::bridges
