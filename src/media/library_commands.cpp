// The media library's stateless requests: listings, rename, delete, storage usage and the video test,
// each one authorised request to the live service with its answer checked against a fixed record.
// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "core/http.hpp"
#include "live/live_client.hpp"
#include "media/commands.hpp"
#include "media/records.hpp"
#include "media/transfer.hpp"
#include "session/server_config.hpp"
#include "shell/command_helpers.hpp"

namespace brimo::media {

namespace {
// Guards limits_value, which is copied in and out as a whole, so a reader never sees a new connect
// limit beside an old stall limit.
std::mutex limits_mutex;
TransferLimits limits_value;
}  // namespace

// Affects requests built afterwards: base_request copies the limits into each request, so one that
// is already built keeps the values it was given.
void set_transfer_limits(TransferLimits limits) {
  std::lock_guard l(limits_mutex);
  limits_value = limits;
}

TransferLimits transfer_limits() {
  std::lock_guard l(limits_mutex);
  return limits_value;
}

// The first call creates the client and its result is kept for the life of the process. Later
// calls return that same result, which means a failed creation is also reported again and not
// retried.
std::expected<std::shared_ptr<http::Client>, std::string> media_client() {
  // Never destroyed: a stopped upload may still be ending on the runtime while the process exits.
  static const auto* shared = new auto(http::Client::create({.keep_connections = false}));
  return *shared;
}

// Builds the part that requests to the service have in common. Callers add the body, its content
// type and head_only before sending; the limits are read at this moment, not when the request is
// sent.
http::HttpRequest base_request(std::string method, std::string url, const std::string& token) {
  http::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  TransferLimits limits = transfer_limits();
  // There is no limit on the total time, because it would cut off a long transfer that is still
  // moving. The connect and stall limits below bound the waiting instead.
  req.timeout = std::chrono::milliseconds(0);
  req.connect_timeout = limits.connect;
  req.low_speed_time = limits.stall;
  req.max_bytes = kMaxAnswerBytes;
  // A redirect comes back as its own status. Reply::ok() accepts only 200 to 299, so a 302 is
  // reported as a refusal.
  req.follow_redirects = false;
  return req;
}

}  // namespace brimo::media

namespace brimo::commands {
namespace {

using media::Codes;
using Fail = std::unexpected<std::string>;

// Parameters for the refusal messages; a 404 gives {"status": 404}.
json status_params(long status) {
  json p = json::object();
  p["status"] = status;
  return p;
}

// Has the same form as the fallback in media::refusal_detail, so a refused rename reads alike
// whether its body was lost or merely held no message.
std::string http_cause(long status) { return "HTTP " + http::status_text(status); }

// What arrived once a status came: the body, or why it could not be read in full.
struct Reply {
  long status = 0;
  std::string body;
  // When this is set, body is left empty, so it has to be checked before body is parsed.
  std::optional<std::string> body_error;
  // Looks at the status alone. A 200 whose body broke off is ok() and has body_error set, so a
  // caller that needs the body must test both.
  bool ok() const { return status >= 200 && status <= 299; }
};

// What differs from one request to the next; ask_service adds the session, address and limits.
// Without json_body neither a body nor a Content-Type header is set.
struct Ask {
  std::string method;
  std::string path;
  std::optional<std::string> json_body;
  bool read_body = true;  // false: the request ends with the answer's head
};

// Session, client, address and the request; every failure before a status is a final answer.
awaitable<std::expected<Reply, std::string>> ask_service(Call& c, Ask ask, Codes unavailable) {
  // The checks run in order and each returns its own error, so nothing is sent without a session,
  // a client and an address. An answered refusal such as 404 is not an error at this level: it is
  // returned as a Reply, and the caller chooses the message for it.
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return Fail(token.error());
  auto client = media::media_client();
  if (!client)
    co_return Fail(ui_error("rust.video.clientFailed", "Could not prepare the video request.", json::object(),
                            client.error()));
  auto url = live_api_url(ask.path);
  if (!url) co_return Fail(url.error());
  http::HttpRequest req = media::base_request(ask.method, std::move(*url), *token);
  if (ask.json_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(*ask.json_body);
  }
  req.head_only = !ask.read_body;
  auto pending = (*client)->send(std::move(req));
  http::Result r = co_await std::move(pending);
  Reply reply;
  // There are three outcomes: a full answer, an answer that broke off after its status, and no
  // status at all. The second still becomes a Reply, so that a 403 with a damaged body is reported
  // as a refusal and not as an unreachable server.
  if (r) {
    reply.status = r->status;
    reply.body = std::move(r->body);
  } else if (r.error().after_status()) {
    reply.status = r.error().status;
    reply.body_error = r.error().message;
  } else {
    // The caller supplies the code and wording, which is why a rename that gets no answer has its
    // own message while a delete uses the general one.
    co_return Fail(ui_error(unavailable.code, unavailable.fallback, json::object(), r.error().message));
  }
  co_return reply;
}

// One message for each stage at which a listing can fail: no answer, a refusing status, an
// unreadable answer, and the fallback that the command handler gives to ensure_ui_message.
struct ListCodes {
  Codes unavailable, rejected, invalid, failed;
};

const ListCodes kStorageList{
    {"rust.storage.serverUnavailable", "The Brimo server is unavailable."},
    {"rust.storage.listRejected", "The server could not load cloud storage."},
    {"rust.storage.listResponseInvalid", "The server returned an invalid storage response."},
    {"rust.storage.listFailed", "Could not load cloud storage."}};
const ListCodes kVideoList{
    {"rust.video.serverUnavailable", "The Brimo server is unavailable."},
    {"rust.video.listRejected", "The server could not load the video library."},
    {"rust.video.listResponseInvalid", "The server returned an invalid video library response."},
    {"rust.video.listFailed", "Could not load the video library."}};

// Serves both listings: the flag selects the query, the messages and the record reader. The
// general listing keeps each entry's kind and the video listing leaves it out. One bad entry fails
// the whole listing, because the readers return no partial list.
awaitable<std::expected<ordered_json, std::string>> list_uploads(Call& c, bool videos) {
  // The reference stays valid across the suspension below because both tables have static storage.
  const ListCodes& codes = videos ? kVideoList : kStorageList;
  Ask ask{"GET", videos ? "/api/uploads?kind=video" : "/api/uploads?kind=all", std::nullopt, true};
  auto asking = ask_service(c, std::move(ask), codes.unavailable);
  auto reply = co_await std::move(asking);
  if (!reply) co_return Fail(reply.error());
  if (!reply->ok())
    co_return Fail(ui_error(codes.rejected.code, codes.rejected.fallback, status_params(reply->status),
                            http_cause(reply->status)));
  // Used both for a body that broke off and for one that fails the record check; the particular
  // reason goes along as the last argument.
  auto invalid = [&](const std::string& why) {
    return ui_error(codes.invalid.code, codes.invalid.fallback, json::object(), why);
  };
  // Comes after the status check, so a refusal whose body was lost is reported as rejected, not as
  // invalid.
  if (reply->body_error) co_return Fail(invalid(*reply->body_error));
  // Starting from an array makes an empty listing come out as [] and not as null.
  ordered_json out = ordered_json::array();
  if (videos) {
    auto list = media::read_video_list(reply->body);
    if (!list) co_return Fail(invalid(list.error()));
    for (const auto& v : *list) out.push_back(media::write_video_info(v));
  } else {
    auto list = media::read_item_list(reply->body);
    if (!list) co_return Fail(invalid(list.error()));
    for (const auto& item : *list) out.push_back(media::write_item(item));
  }
  co_return out;
}

// Session and address errors come up from ask_service unchanged, so the error passes through
// ensure_ui_message with this command's own fallback. The other command handlers below follow the
// same pattern.
awaitable<CommandResult> storage_list(Call& c) {
  auto listing = list_uploads(c, false);
  auto r = co_await std::move(listing);
  if (!r)
    co_return Fail(ensure_ui_message(r.error(), kStorageList.failed.code, kStorageList.failed.fallback));
  co_return std::move(*r);
}

awaitable<CommandResult> video_list(Call& c) {
  auto listing = list_uploads(c, true);
  auto r = co_await std::move(listing);
  if (!r) co_return Fail(ensure_ui_message(r.error(), kVideoList.failed.code, kVideoList.failed.fallback));
  co_return std::move(*r);
}

// The id as one path segment: a "/", "?", "#" or "%" in it never acts as a delimiter.
std::string upload_path(const std::string& id) { return "/api/uploads/" + media::percent_encode(id); }

// Of the requests here, this is the one that looks into the body of a refusal for the server's own
// explanation; the others report just the status. A successful answer must contain the updated
// record, which is returned to the page.
awaitable<std::expected<ordered_json, std::string>> rename_upload(Call& c) {
  json body = json::object();
  body["displayName"] = c.str("displayName");
  Ask ask{"PATCH", upload_path(c.str("videoId")), body.dump(), true};
  Codes unavailable{"rust.video.renameNetworkFailed", "Could not rename the video."};
  auto asking = ask_service(c, std::move(ask), std::move(unavailable));
  auto reply = co_await std::move(asking);
  if (!reply) co_return Fail(reply.error());
  if (!reply->ok()) {
    std::string detail;
    // An incomplete body cannot be searched for a message, so the status is used as the detail.
    if (reply->body_error) {
      detail = http_cause(reply->status);
    } else {
      detail = media::refusal_detail(reply->body, reply->status);
    }
    co_return Fail(ui_error("rust.video.renameRejected", "The server could not rename the video.",
                            status_params(reply->status), detail));
  }
  auto invalid = [](const std::string& why) {
    return ui_error("rust.video.renameResponseInvalid", "The server returned an invalid rename response.",
                    json::object(), why);
  };
  if (reply->body_error) co_return Fail(invalid(*reply->body_error));
  auto v = media::read_rename_resp(reply->body);
  if (!v) co_return Fail(invalid(v.error()));
  co_return media::write_video_info(*v);
}

awaitable<CommandResult> video_rename(Call& c) {
  auto r = co_await rename_upload(c);
  if (!r)
    co_return Fail(ensure_ui_message(r.error(), "rust.video.renameFailed", "Could not rename the video."));
  co_return std::move(*r);
}

// The status alone decides the outcome: the request ends with the answer's head, and any status
// from 200 to 299 is answered with null.
awaitable<std::expected<ordered_json, std::string>> delete_upload(Call& c) {
  Ask ask{"DELETE", upload_path(c.str("videoId")), std::nullopt, false};
  Codes unavailable{"rust.video.serverUnavailable", "The Brimo server is unavailable."};
  auto asking = ask_service(c, std::move(ask), std::move(unavailable));
  auto reply = co_await std::move(asking);
  if (!reply) co_return Fail(reply.error());
  if (!reply->ok())
    co_return Fail(ui_error("rust.video.deleteRejected", "The server could not delete the video.",
                            status_params(reply->status), http_cause(reply->status)));
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> video_delete(Call& c) {
  auto r = co_await delete_upload(c);
  if (!r)
    co_return Fail(ensure_ui_message(r.error(), "rust.video.deleteFailed", "Could not delete the video."));
  co_return std::move(*r);
}

awaitable<std::expected<ordered_json, std::string>> storage_usage(Call& c) {
  Ask ask{"GET", "/api/storage/usage", std::nullopt, true};
  Codes unavailable{"rust.video.serverUnavailable", "The Brimo server is unavailable."};
  auto asking = ask_service(c, std::move(ask), std::move(unavailable));
  auto reply = co_await std::move(asking);
  if (!reply) co_return Fail(reply.error());
  if (!reply->ok())
    co_return Fail(ui_error("rust.video.usageRejected", "The server could not load video storage usage.",
                            status_params(reply->status), http_cause(reply->status)));
  auto invalid = [](const std::string& why) {
    return ui_error("rust.video.usageResponseInvalid", "The server returned invalid video storage usage.",
                    json::object(), why);
  };
  if (reply->body_error) co_return Fail(invalid(*reply->body_error));
  // No fixed record is applied here: any JSON value within the depth limit is passed on, so a
  // member added by the server reaches the page without a change to this code.
  auto value = media::read_any_json(reply->body);
  if (!value) co_return Fail(invalid(value.error()));
  // The value is in the sorted json type, and going through text converts it to ordered_json. The
  // sorted order remains: {"b":1,"a":2} from the server is answered as {"a":2,"b":1}.
  co_return ordered_json::parse(value->dump());
}

awaitable<CommandResult> video_usage(Call& c) {
  auto r = co_await storage_usage(c);
  if (!r)
    co_return Fail(
        ensure_ui_message(r.error(), "rust.video.usageFailed", "Could not load video storage usage."));
  co_return std::move(*r);
}

awaitable<std::expected<ordered_json, std::string>> test_video(Call& c) {
  json body = json::object();
  // Missing options are sent as explicit defaults, so the request has all three members: fnId
  // becomes an empty string and separate becomes false.
  body["fnId"] = c.opt_str("fnId").value_or("");
  body["separate"] = c.opt_bool("separate").value_or(false);
  body["videoId"] = c.str("videoId");
  Ask ask{"POST", "/api/uploads/test", body.dump(), false};
  Codes unavailable{"rust.video.serverUnavailable", "The Brimo server is unavailable."};
  auto asking = ask_service(c, std::move(ask), std::move(unavailable));
  auto reply = co_await std::move(asking);
  if (!reply) co_return Fail(reply.error());
  if (!reply->ok())
    co_return Fail(ui_error("rust.video.testRejected", "The server could not play the video test.",
                            status_params(reply->status), http_cause(reply->status)));
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> video_test(Call& c) {
  auto r = co_await test_video(c);
  if (!r)
    co_return Fail(ensure_ui_message(r.error(), "rust.video.testFailed", "Could not play the video test."));
  co_return std::move(*r);
}

}  // namespace

// The handlers look their arguments up by the names declared here, so a changed name has to be
// changed in both places. Each command also declares auth(), and ask_service reads the session
// from that state.
void register_video_commands(CommandTable& t) {
  using namespace shell::param;
  register_video_upload_commands(t);
  t.add_async("video_delete", {auth(), str("videoId", shell::text_bound::kName)}, video_delete);
  t.add_async("video_list", {auth()}, video_list);
  t.add_async(
      "video_rename",
      {auth(), str("videoId", shell::text_bound::kName), str("displayName", shell::text_bound::kTarget)},
      video_rename);
  t.add_async("video_test",
              {auth(), str("videoId", shell::text_bound::kName), opt_str("fnId", shell::text_bound::kName),
               opt_bool("separate")},
              video_test);
  t.add_async("video_usage", {auth()}, video_usage);
}

void register_storage_commands(CommandTable& t) {
  using namespace shell::param;
  // The upload commands are added from here, so the application's table needs just one call for
  // the group.
  register_image_upload_commands(t);
  t.add_async("storage_list", {auth()}, storage_list);
}

}  // namespace brimo::commands
