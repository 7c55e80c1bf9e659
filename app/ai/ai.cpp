/*
 * Hands both calls straight to ComfyUiService; checkServer keeps the service's task in a named
 * variable before awaiting it.
 */
#include "app/ai/ai.h"

#include "app/ai/comfyui/client.h"

namespace quorvel::ai {

QString normalizedUrl(const QString& url) { return ComfyUiService::normalizedUrl(url); }

QCoro::Task<ServerCheck> checkServer(QString url, WorkflowChoice workflow) {
  auto checking = ComfyUiService::checkServer(std::move(url), std::move(workflow));
  co_return co_await checking;
}

}  // namespace quorvel::ai
