// The task-queue framework: tasks, their queue, workers and worker groups.
#pragma once

#include "hv_utility/thread/base_thread/base_task.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/base_task_queue_back_end.h"
#include "hv_utility/thread/base_thread/base_thread_context.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"
#include "hv_utility/thread/base_thread/worker_thread.h"
