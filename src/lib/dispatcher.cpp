/*
 * Finds a command by name in a static table and sees that a recognised call gets its reply.
 * dispatch() picks the row and the thread: background rows pass through a runtime task that reads
 * the arguments and then a blocking-pool job that does the work, while immediate rows run in one
 * step, on the caller or on the pool. Exceptions from a body become error replies on the way. The
 * call is moved from stage to stage, and the AppHandle is copied, so the objects it points to must
 * outlive the queued work.
 */
#include "lib/dispatcher.hpp"

#include <array>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "lib/commands.hpp"
#include "lib/runtime.hpp"

namespace lib {

namespace {

using Entry = CommandSpec;

// A row must fill the function that its kind calls, as the other one stays null. Background rows
// also need a failure prefix, because run_background() joins it to a string without a null check;
// immediate rows never use theirs.
const std::array<Entry, 22> kCommands{{
    {"list_drives", CommandKind::Immediate, commands::list_drives, nullptr, nullptr, true},
    {"get_os_version", CommandKind::Immediate, commands::get_os_version, nullptr, nullptr},
    {"open_full_disk_access_settings", CommandKind::Immediate,
     commands::open_full_disk_access_settings, nullptr, nullptr},
    {"open_log_dir", CommandKind::Immediate, commands::open_log_dir, nullptr, nullptr},
    {"delete_items", CommandKind::Immediate, commands::delete_items, nullptr, nullptr, true},
    {"cancel_scan", CommandKind::Immediate, commands::cancel_scan, nullptr, nullptr},
    {"get_default_excludes", CommandKind::Immediate, commands::get_default_excludes, nullptr,
     nullptr},
    {"resolve_home_presets", CommandKind::Immediate, commands::resolve_home_presets, nullptr,
     nullptr},
    {"get_cached_scan", CommandKind::Immediate, commands::get_cached_scan, nullptr, nullptr},
    {"is_scan_cached", CommandKind::Immediate, commands::is_scan_cached, nullptr, nullptr},
    {"get_node_children", CommandKind::Immediate, commands::get_node_children, nullptr, nullptr},
    {"scan_directory", CommandKind::Background, nullptr, commands::scan_directory, "Scan failed: "},
    {"scan_cleanable_items", CommandKind::Background, nullptr, commands::scan_cleanable_items,
     "Failed: "},
    {"clean_items", CommandKind::Background, nullptr, commands::clean_items, "Failed: "},
    {"clean_dev_items", CommandKind::Background, nullptr, commands::clean_dev_items, "Failed: "},
    {"get_trash_size", CommandKind::Background, nullptr, commands::get_trash_size, "Failed: "},
    {"empty_trash", CommandKind::Background, nullptr, commands::empty_trash, "Failed: "},
    {"scan_software_caches", CommandKind::Background, nullptr, commands::scan_software_caches,
     "Failed: "},
    {"scan_dev_caches", CommandKind::Background, nullptr, commands::scan_dev_caches, "Failed: "},
    {"scan_dev_projects", CommandKind::Background, nullptr, commands::scan_dev_projects,
     "Failed: "},
    {"scan_installed_apps", CommandKind::Background, nullptr, commands::scan_installed_apps,
     "Failed: "},
    {"uninstall_apps", CommandKind::Background, nullptr, commands::uninstall_apps, "Failed: "},
}};

const Entry* match(std::span<const Entry> table, std::string_view name) {
  // Length first: only the lengths of the table's names lead anywhere.
  for (const auto& e : table) {
    // The size test has to come first: it keeps memcmp within both names, neither of which needs a
    // terminating NUL here.
    if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) {
      return &e;
    }
  }
  return nullptr;
}

// How the runtime describes work that ended by an exception.
std::string describe_panic(std::exception_ptr ep) {
  // Rethrowing is the way to get at the exception's type. With the row's prefix, a runtime_error
  // saying x thrown by scan_directory's work reads: Scan failed: task panicked with message "x".
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return fmt::format("task panicked with message \"{}\"", e.what());
  } catch (...) {
    return "task panicked";
  }
}

// The ArgReader lives only inside the first stage's try block and refers to the call held by that
// task. The work it returns must therefore own whatever it needs, as scan_dev_projects does by
// moving its roots into the lambda.
void run_background(const Entry& e, CommandCall call, AppHandle app) {
  // The entry outlives the call: tables are static.
  Runtime::instance().spawn([&e, call = std::move(call), app]() mutable {
    commands::Work work;
    // Both handlers reply and return, so work is never queued after an error has been sent. An
    // ArgError goes out with its own text; other exceptions get the row's prefix.
    try {
      ArgReader args(call.name, call.args);
      work = e.background(args, app);
    } catch (const ArgError& err) {
      call.responder.send(Reply::error(err.what()));
      return;
    } catch (...) {
      call.responder.send(
          Reply::error(e.failure_prefix + describe_panic(std::current_exception())));
      return;
    }
    // The responder is copied, and copies share one sent flag. If sending the result itself threw,
    // the flag would already be set and the handler's second send would be dropped.
    Runtime::instance().spawn_blocking([&e, work = std::move(work), responder = call.responder]() {
      try {
        responder.send(work());
      } catch (const nlohmann::json::exception& err) {
        // The record writer failed on a value: its own text is the reply.
        responder.send(Reply::error(err.what()));
      } catch (...) {
        responder.send(Reply::error(e.failure_prefix + describe_panic(std::current_exception())));
      }
    });
  });
}

void run_immediate(const Entry& e, CommandCall call, AppHandle app) {
  Reply reply;
  // ArgError derives from std::runtime_error, so its handler must stand before the one for
  // std::exception, or argument errors would gain the "Failed: " prefix.
  try {
    ArgReader args(call.name, call.args);
    reply = e.immediate(args, app);
  } catch (const ArgError& err) {
    reply = Reply::error(err.what());
  } catch (const std::exception& ex) {
    // An immediate body never throws by design; keep the one-reply promise anyway.
    reply = Reply::error(fmt::format("Failed: {}", ex.what()));
  } catch (...) {
    reply = Reply::error("Failed: unknown error");
  }
  // The only send, placed outside the try so that an exception from sending is not turned into
  // another reply.
  call.responder.send(std::move(reply));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// The array is built once, on first use, and is static because the returned span points into it.
std::span<const CommandInfo> command_table() {
  static const auto info = [] {
    std::array<CommandInfo, kCommands.size()> t{};
    for (std::size_t i = 0; i < kCommands.size(); ++i)
      t[i] = {kCommands[i].name, kCommands[i].kind};
    return t;
  }();
  return info;
}

bool invoke_handler(CommandCall call, AppHandle app) {
  return dispatch(kCommands, std::move(call), app);
}

// False means that nothing was sent. The call is taken by value, so a caller that wants to answer
// an unknown name must keep its own copy of the name and responder. True may come back before the
// reply exists.
bool dispatch(std::span<const CommandSpec> table, CommandCall call, AppHandle app) {
  const Entry* e = match(table, call.name);
  if (!e) return false;
  if (e->kind == CommandKind::Background) {
    run_background(*e, std::move(call), app);
    return true;
  }
  // Read for immediate rows only; background rows have already returned above.
  if (e->off_caller) {
    Runtime::instance().spawn_blocking(
        [e, call = std::move(call), app]() mutable { run_immediate(*e, std::move(call), app); });
  } else {
    run_immediate(*e, std::move(call), app);
  }
  return true;
}

}  // namespace lib
