/*
 * Appends a change; when full, drops and counts the oldest first.
 */
#include "EventQueue.h"

void EventQueue::push(const StatusChange& change) {
  if (static_cast<int>(items_.size()) >= capacity_) {
    items_.pop_front();
    ++droppedUnreported_;
    ++droppedTotal_;
  }
  items_.push_back(change);
}
