#pragma once
// The AI subsystem's one face. Everything outside app/ai/ includes only this header:
//   pipeline.h        ai::Pipeline, the runs and their job records (one per place, variant
//                     and monitor), ai::Request, ai::Result, ai::Failure
//   variant.h         the two steps, fill and upsample
//   workflow.h        the workflow choice, the readiness of a server (WorkflowGaps), the
//                     failures worded for the user
//   plan.h            which variant needs which, target sizes, pads, seeds, prefixes
//   comfyui/          the ComfyUI client: client.h (HTTP steps), answers.cpp (readers of the
//                     server's answers), progress.h (the websocket), graph templates
// Whether a server can run the workflow is asked through ai::checkServer below.
#include <QCoro/QCoroTask>
#include <QString>

#include "app/ai/pipeline.h"
#include "app/ai/variant.h"
#include "app/ai/workflow.h"

namespace quorvel::ai {

// An address as typed, made one the client can use: trimmed, no trailing slashes, http://
// when it names no scheme. Empty stays empty.
QString normalizedUrl(const QString& url);

// What "Test connection" shows: whether the server answers, and whether it can run the
// workflow (with the checkpoints it offers). Never fails.
QCoro::Task<ServerCheck> checkServer(QString url, WorkflowChoice workflow);

}  // namespace quorvel::ai
