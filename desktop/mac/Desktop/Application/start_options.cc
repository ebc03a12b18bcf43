/*
 * Builds the options a window's page starts from in two stages: Fill copies what is known at once,
 * and AddSeedData reads the first screen from the local store on the account's operation queue.
 * There BuildSeedRequest turns an object id or secret path into bulk loads, Syncer::LoadData
 * answers them, and WriteSeed hands both the request and the answer to the options. An object that
 * the store lacks only leaves a bulk load out, while a load that fails ends the process.
 */
#include "desktop/mac/Desktop/Application/start_options.h"

#include <cstdio>
#include <utility>

#include "cocoa/Core/environment.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "handlers.pb.h"
#include "http_common.pb.h"
#include "id.pb.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "rollouts.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/random.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/type.h"

namespace {

using BulkLoad = syncer::LoadData_Request_BulkLoad;

// An empty argument stays unset in the message rather than being sent as an empty string, so a
// load such as INBOX carries its type alone.
void AddBulkLoad(syncer::LoadData_Request* request, BulkLoad::Type type,
                 const std::string& arg0 = "", const std::string& arg1 = "") {
  BulkLoad* load = request->add_bulk_loads();
  load->set_type(type);
  if (!arg0.empty()) load->set_arg0(arg0);
  if (!arg1.empty()) load->set_arg1(arg1);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// --- Fill -----------------------------------------------------------------------------

void StartOptions::Fill(syncer::InitOptions* options, int64_t window_index,
                        const Syncer& syncer, bool user_is_employee, int build_number) {
  options->set_user_id(syncer.user_id());
  options->set_user_is_employee(user_is_employee);
  options->set_random_seed(NewRandomSeed());
  options->set_session_id(
      Application::PresenceSessionId(syncer.account().presence_session_id(), window_index));
  // The rollout flags have to be in the options before the elements_resource_url_scheme_handler
  // check at the end of this method reads them. The cast is needed because the syncer arrives as a
  // const reference.
  const_cast<Syncer&>(syncer).GetRolloutState(options->mutable_rollout_state());

  syncer::InitOptions::Environment* environment = options->mutable_environment();
  environment->set_type(syncer::InitOptions::Environment::DESKTOP_NATIVE);
  environment->set_device_type(proto::http::Device::MAC);
  environment->set_system_version(Environment::SystemVersion().value_or(""));
  if (build_number != 0) {
    environment->set_build_auto_increment(build_number);
    options->set_elements_api_bundle_hash(std::to_string(build_number));
  }
  platform::Application* app = platform::Application::SharedIfAny();
  if (app && app->desktop()->system_services()->DefaultApplicationForScheme(kFlinqUrlScheme)) {
    environment->set_has_flinq_app(true);
  }

  const std::string web_base_url = Application::HostInstance().web_base_url();
  syncer::UrlPrefixes* prefixes = options->mutable_url_prefixes();
  prefixes->set_server_web_prefix(web_base_url);
  prefixes->set_server_resource_prefix(web_base_url);
  if (syncer.cdn()) prefixes->set_cdn_prefix(syncer.cdn()->BaseUrl() + "/");
  *options->mutable_host() = Application::HostInstance().host();
  // Comes after the host was copied whole, since that assignment would overwrite a protocol set
  // earlier. The colon is added because the constant holds the bare scheme name.
  if (options->rollout_state().elements_resource_url_scheme_handler()) {
    options->mutable_host()->set_elements_protocol(
        std::string(ElementResourceUrlSchemeHandler::kScheme) + ":");
  }
}

std::string StartOptions::NewRandomSeed() {
  uint32_t words[4];
  for (uint32_t& word : words) word = syncer::rand_uint32();
  // words[1] prints as the second and third groups, so its bits 12 to 15 are the first digit of
  // the third: 0x12345678 becomes 0x12344678 and prints as 1234-4678. The top two bits of words[2]
  // are forced to 10, so the fourth group starts with 8, 9, A or B.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;  // variant 1
  char text[37];
  snprintf(text, sizeof(text), "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16,
           words[1] & 0xFFFFu, words[2] >> 16, words[2] & 0xFFFFu, words[3]);
  return text;
}

// --- Seed -----------------------------------------------------------------------------

syncer::LoadData_Request StartOptions::BuildSeedRequest(
    syncer::Database* database, const std::string& user_id,
    const std::optional<std::string>& object_id, const std::optional<std::string>& secret_path,
    std::string* initial_object_id) {
  syncer::LoadData_Request request;
  request.add_object_ids(user_id);
  request.set_binary_pbs(true);
  AddBulkLoad(&request, BulkLoad::SIDEBAR, user_id);

  const std::string first = ResolveObjectId(database, object_id, secret_path);
  *initial_object_id = first;
  // The inbox stays in the seed when there is no first object or when it is a navigation id. A
  // thread id therefore yields SIDEBAR and THREAD loads without INBOX, while no id at all yields
  // SIDEBAR and INBOX.
  bool load_inbox = true;
  if (!first.empty()) {
    // The prefix has 11 characters, so the minimum of 12 asks for at least one character after it;
    // a bare "navigation:" counts as an ordinary object id.
    const bool navigation =
        first.size() >= kMinNavigationIdLength && StartsWith(first, kNavigationPrefix);
    if (!navigation) {
      request.add_object_ids(first);
      load_inbox = false;
    }
    AddBulkLoadForObject(database, first, &request);
  }
  if (load_inbox) AddBulkLoad(&request, BulkLoad::INBOX);
  return request;
}

// The secret path counts only when no object id was given: an id that is present but empty yields
// no first object, even if there is a path.
std::string StartOptions::ResolveObjectId(syncer::Database* database,
                                          const std::optional<std::string>& object_id,
                                          const std::optional<std::string>& secret_path) {
  if (!object_id && secret_path) {
    std::string found;
    syncer::Autocomplete* autocomplete = database->autocomplete();
    if (autocomplete && autocomplete->GetIdForSecretPath(*secret_path, &found)) return found;
    return "";
  }
  if (!object_id || object_id->empty()) return "";
  // A temp id the servers replaced since reads as its server id.
  std::unique_ptr<syncer::Type> type = syncer::Type::Get(leveldb::Slice(*object_id));
  // An id for which there is no type, or whose object cannot be loaded, is passed on unchanged.
  if (!type) return *object_id;
  std::unique_ptr<syncer::Object> stored = type->CreateObject();
  if (stored && database->LoadObject(*object_id, stored.get(), true)) return type->id(*stored);
  return *object_id;
}

// Documents, sections and messages are first read from the store, because the bulk load needs
// their thread. When the read fails no bulk load is added, but the id itself is already in
// object_ids, put there by BuildSeedRequest.
void StartOptions::AddBulkLoadForObject(syncer::Database* database, const std::string& object_id,
                                        syncer::LoadData_Request* request) {
  switch (syncer::ID::Type(object_id)) {
    case proto::id::THREAD:
      AddBulkLoad(request, BulkLoad::THREAD, object_id);
      return;
    case proto::id::DOCUMENT: {
      syncer::Document document;
      if (database->LoadObject(object_id, &document, true)) {
        AddBulkLoad(request, BulkLoad::THREAD, document.thread_id());
      }
      return;
    }
    case proto::id::SECTION: {
      syncer::Section section;
      if (database->LoadObject(object_id, &section, true)) {
        AddBulkLoad(request, BulkLoad::THREAD, section.thread_id());
      }
      return;
    }
    case proto::id::MESSAGE: {
      syncer::Message message;
      if (database->LoadObject(object_id, &message, true)) {
        AddBulkLoad(request, BulkLoad::THREAD, message.thread_id(), object_id);
      }
      return;
    }
    case proto::id::FOLDER:
      AddBulkLoad(request, BulkLoad::FOLDER, object_id);
      return;
    case proto::id::CELL_SECTION:
      AddCellSectionLoad(database, object_id, request);
      return;
    default:
      return;
  }
}

void StartOptions::AddCellSectionLoad(syncer::Database* database, const std::string& object_id,
                                      syncer::LoadData_Request* request) {
  // The row id lies between the prefix and the first semicolon, or the end of the id: "s:abc;def"
  // and "temp:s:abc" both give "abc", with prefixes of 2 and 7 characters.
  const size_t prefix = object_id.size() >= 9 && StartsWith(object_id, kTempCellSectionPrefix)
                            ? sizeof(kTempCellSectionPrefix) - 1
                            : sizeof(kCellSectionPrefix) - 1;
  if (object_id.size() < prefix) return;
  const size_t end = object_id.find(';', prefix);
  const std::string row_id =
      object_id.substr(prefix, end == std::string::npos ? std::string::npos : end - prefix);
  syncer::Section section;
  if (row_id.empty() || !database->LoadObject(row_id, &section, true)) return;
  AddBulkLoad(request, BulkLoad::THREAD, section.thread_id());
  syncer::LoadData_Request_CellSectionLoad* load = request->add_cell_section_loads();
  load->set_document_id(section.document_id());
  load->set_thread_id(section.thread_id());
  load->add_row_ids(row_id);
}

void StartOptions::WriteSeed(proto::handlers::LoadData_Request* request,
                             proto::handlers::LoadData_Response* response,
                             syncer::InitOptions* options) {
  // Swapping costs no copy but would lose what the target holds, so it is used only when the
  // target serializes to nothing. Otherwise the source is merged in, which copies it.
  const auto move_into = [](auto* from, auto* to) {
    if (to->ByteSizeLong() == 0) {
      to->Swap(from);
    } else {
      to->MergeFrom(*from);
    }
  };
  move_into(request->mutable_load_data_request(), options->mutable_seed_data_request());
  move_into(response->mutable_load_data_response(), options->mutable_seed_data());
}

bool StartOptions::AddSeedData(const std::shared_ptr<Syncer>& syncer,
                               syncer::InitOptions* options,
                               const std::optional<std::string>& object_id,
                               const std::optional<std::string>& secret_path,
                               std::function<void()> continuation) {
  platform::OperationQueue* queue = syncer->operation_queue();
  if (!queue) return false;
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  queue->AddOperation([syncer, options, object_id, secret_path, main_loop,
                       continuation = std::move(continuation)]() mutable {
    proto::handlers::LoadData_Request request;
    std::string initial;
    *request.mutable_load_data_request() = BuildSeedRequest(
        syncer->database(), syncer->user_id(), object_id, secret_path, &initial);
    if (!initial.empty()) options->set_initial_object_id(initial);
    if (secret_path) options->set_initial_object_secret_path(*secret_path);
    proto::handlers::LoadData_Response response;
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    const bool success = syncer->LoadData(request, &response, &changes);
    // The seed asks for no parcels, so the load writes nothing.
    CHECK(!changes.HasContent());
    // A seed that failed to load stops the process here, before WriteSeed puts anything into
    // seed_data.
    CHECK(success);
    WriteSeed(&request, &response, options);
    // The posted closure holds the account too, so it outlives the operation and is still there
    // while the continuation runs.
    main_loop->Post([syncer, continuation = std::move(continuation)] { continuation(); });
  });
  return true;
}
