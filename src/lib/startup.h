// The program's start-up: portable root, data folders, application context, bridges, commands, windows.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vandrel {

// The folders created under the portable root at start, in this order.
inline constexpr std::array<std::string_view, 4> kDataFolders = {"data", "backups", "exports", "themes"};

// The start-up failure texts, each written to standard error; the process then exits with kStartFailure.
inline constexpr int kStartFailure = 101;
inline constexpr std::string_view kStartFailed = "VANDREL baslatilirken hata olustu";
inline constexpr std::string_view kNoConfigThread = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigFailed = "the application configuration failed to build";

// The stack of the thread that builds the application context.
inline constexpr std::size_t kConfigStackSize = std::size_t{8} << 20;

// Creates root/name for each data folder, with every missing folder above it; every error is ignored.
void create_data_folders(const std::filesystem::path& root) noexcept;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it to end. False, without
// running `work`, when the thread cannot be created.
[[nodiscard]] bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

// The program's main routine: starts everything and runs the event loop until the last window closes.
// Returns the process's exit status (kStartFailure after writing the failure to standard error).
[[nodiscard]] int run() noexcept;

}  // namespace vandrel
