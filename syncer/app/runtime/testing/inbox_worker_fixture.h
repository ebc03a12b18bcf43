// The world of an inbox worker test: an engine over the fake sync service
// (EngineFixture), a metrics collector whose events the test reads, and the
// worker under test (`Worker`, built from the engine and that collector), plus
// a thread on the service that takes several answers to fetch.
//
// Thread contract: built and torn down on the test's thread; the worker is
// stopped before the engine goes.

#ifndef SYNCER_APP_RUNTIME_TESTING_INBOX_WORKER_FIXTURE_H_
#define SYNCER_APP_RUNTIME_TESTING_INBOX_WORKER_FIXTURE_H_

#include <memory>
#include <string>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/engine/testing/engine_fixture.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/testing/metric_events.h"

namespace syncer::testing {

template <typename Worker>
class InboxWorkerFixture : public EngineFixture {
 protected:
  struct PagedThread {
    std::string thread_id;
    std::string last_message_id;
  };

  void SetUp() override {
    EngineFixture::SetUp();
    worker_ = std::make_unique<Worker>(application_.get(), &metrics_);
  }

  void TearDown() override {
    worker_.reset();
    EngineFixture::TearDown();
  }

  // A thread on the service with `messages` messages, served two objects per
  // answer.
  PagedThread PutPagedThread(int messages) {
    service_.SetPageSize(2);
    Thread thread;
    thread.set_id(service_.NewId(proto::id::THREAD));
    thread.set_title("paged");
    service_.Put(thread);
    PagedThread paged{thread.id(), ""};
    for (int i = 0; i < messages; ++i) {
      Message message;
      message.set_id(service_.NewId(proto::id::MESSAGE, thread.id()));
      message.set_thread_id(thread.id());
      message.set_root_id(thread.id());
      message.set_text(std::to_string(i));
      service_.Put(message);
      paged.last_message_id = message.id();
    }
    return paged;
  }

  Metrics metrics_{&clock_};
  MetricEvents events_{&metrics_};
  std::unique_ptr<Worker> worker_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_RUNTIME_TESTING_INBOX_WORKER_FIXTURE_H_
