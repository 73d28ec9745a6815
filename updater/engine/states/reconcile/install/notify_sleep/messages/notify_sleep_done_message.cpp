/*
 * Checks that one answer line from the health connector has the NotifySleepDone shape, and keeps
 * none of its content. parse_notify_sleep_done opens a JsonReader over the line. readMessage
 * accepts an object keyed NotifySleepDone or a one-element array, then hands the inner value to
 * readDone, which accepts any object or an empty array. Each shape fault goes through reader.fail
 * as a JsonError, which the outer function turns into a failed Result. finish then rejects
 * anything left after the message.
 */
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_done_message.h"

#include <string>

#include "updater/backend/api/updatelist/json_reader.h"

namespace updater::health_connector_messages {

namespace {

using api::updatelist::JsonError;
using api::updatelist::JsonReader;

constexpr std::string_view kDone = "struct NotifySleepDone";
constexpr std::string_view kMessage = "struct NotifySleepDoneMessage";

// A record without fields: an empty array or any object.
void readDone(JsonReader& reader) {
  if (reader.peek() == '[') {
    reader.beginArray(kDone);
    // A non-empty array is refused. For example, [1] yields the "with 0 elements" error at the
    // position of the first element.
    if (reader.nextElement()) reader.fail("invalid length, expected struct NotifySleepDone with 0 elements");
    return;
  }
  reader.beginObject(kDone);
  std::string name;
  while (reader.nextMember(name)) reader.skipValue();
}

void readMessage(JsonReader& reader) {
  if (reader.peek() == '[') {
    reader.beginArray(kMessage);
    if (!reader.nextElement()) reader.fail("invalid length 0, expected struct NotifySleepDoneMessage with 1 element");
    readDone(reader);
    if (reader.nextElement()) reader.fail("invalid length, expected struct NotifySleepDoneMessage with 1 element");
    return;
  }
  reader.beginObject(kMessage);
  bool seen = false;
  std::string name;
  while (reader.nextMember(name)) {
    if (name != "NotifySleepDone") {
      reader.skipValue();
      continue;
    }
    // The duplicate is caught before readDone runs, so a second NotifySleepDone is refused
    // whatever its value.
    if (seen) reader.fail("duplicate field `NotifySleepDone`");
    seen = true;
    readDone(reader);
  }
  if (!seen) reader.fail("missing field `NotifySleepDone`");
}

}  // namespace

Result<void> parse_notify_sleep_done(std::string_view line) {
  try {
    JsonReader reader(line, true);
    readMessage(reader);
    // Without this call, text after a valid message, such as the " x" in a test case, would pass
    // unnoticed.
    reader.finish();
    return {};
  } catch (const JsonError& error) {
    return fail(error.to_string());
  }
}

}  // namespace updater::health_connector_messages
