// Where the state's draw data goes: the workload being filled. The workload
// queue provides it in the application; tests use a single workload and read
// it back, so no GPU is needed to observe what the state recorded.
#pragma once

#include "tessel_workload.h"

namespace Tessel {

class WorkloadSink {
 public:
  virtual ~WorkloadSink() = default;
  // The workload at the write cursor.
  virtual Workload& currentWorkload() = 0;
};

// One workload, begun at construction.
class SingleWorkloadSink : public WorkloadSink {
 public:
  SingleWorkloadSink() { workload.begin(0); }
  Workload& currentWorkload() override { return workload; }
  Workload workload;
};

}  // namespace Tessel
