// Placeholder until the logger lands: records go to the error stream only.
#include "common/logger.h"

#include <iostream>

namespace velmora {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::critical:
      return "CRITICAL";
  }
  return "INFO";
}

std::string format_record(const LogRecord& r) {
  return std::string(level_name(r.level)) + " - " + r.message;
}

void LogHandler::handle(const LogRecord& record, const std::string& formatted) noexcept {
  try {
    std::lock_guard lock(mutex_);
    emit(record, formatted);
  } catch (...) {
  }
}

InMemoryLogHandler::InMemoryLogHandler(std::size_t capacity) : capacity_(capacity) {}
std::string InMemoryLogHandler::get_logs() {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& r : records_) {
    if (!out.empty()) out += '\n';
    out += r;
  }
  return out;
}
void InMemoryLogHandler::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}
std::vector<std::string> InMemoryLogHandler::log_records() {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}
void InMemoryLogHandler::emit(const LogRecord&, const std::string& formatted) {
  records_.push_back(formatted);
  if (records_.size() > capacity_) records_.pop_front();
}

void Logger::log(LogLevel level, std::string_view message, std::exception_ptr failure) {
  LogRecord record{std::chrono::system_clock::now(), level, std::string(message), failure};
  const std::string formatted = format_record(record);
  std::lock_guard lock(handlers_mutex_);
  for (auto& h : handlers_) h->handle(record, formatted);
}
void Logger::debug(std::string_view m, std::exception_ptr f) { log(LogLevel::debug, m, f); }
void Logger::info(std::string_view m, std::exception_ptr f) { log(LogLevel::info, m, f); }
void Logger::warning(std::string_view m, std::exception_ptr f) { log(LogLevel::warning, m, f); }
void Logger::error(std::string_view m, std::exception_ptr f) { log(LogLevel::error, m, f); }
void Logger::critical(std::string_view m, std::exception_ptr f) { log(LogLevel::critical, m, f); }
void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}
bool Logger::has_handlers() {
  std::lock_guard lock(handlers_mutex_);
  return !handlers_.empty();
}

InMemoryLogHandler& memory_handler() {
  static const std::shared_ptr<InMemoryLogHandler> handler = std::make_shared<InMemoryLogHandler>();
  return *handler;
}

Logger& setup_logger() {
  static Logger instance;
  return instance;
}
Logger& logger() { return setup_logger(); }
void redirect_error_stream() {}
std::string failure_report(const std::exception_ptr&) { return {}; }

}  // namespace velmora
