// The messages the web side posts to the loop thread, by name: each with the
// handler that carries it out on the loop thread's state. The loop reads the
// table; the operator actions and the loop's own handlers fill it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "dunralib/formats/value.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// Carries out one message: takes the state and the message's arguments (a
// JSON list) and returns the state. May throw; the loop then ends.
using QueueMessageHandler = std::function<ManagerState(ManagerState, const Value& args)>;

// Message name -> handler. A name registered without a handler is known but
// not yet carried out by this build.
class MessageTable {
 public:
  void add(const std::string& name, QueueMessageHandler handler) {
    handlers_[name] = std::move(handler);
  }
  // The handler, or nullptr when the name is unknown or has none.
  const QueueMessageHandler* find(const std::string& name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() || !it->second ? nullptr : &it->second;
  }

 private:
  std::map<std::string, QueueMessageHandler> handlers_;
};

}  // namespace dunra
