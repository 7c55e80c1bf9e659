#pragma once
// The imaging library's public face: what the app and quorvel-image may use.
//   CropService   the largest monitor-shaped rectangle in a picture, cut out as a JPEG
//   ImageSizeReader  a picture's size from its header, without decoding it
//   ImageCompose  screens' pieces composed into one picture at their places
//   DayImaging    a strip's small copies, its time-lapse, and auto-framing
//   the pixel budget that every decode goes through, the codec's worker-thread helpers,
//   whole-file writes (file_io.h) and the app's error types (errors.h).
// Readers of Qt's own image classes add image_budget_qt.h (needs Qt Gui).
#include "imaging/crop_service.h"
#include "imaging/day_imaging.h"
#include "imaging/display_types.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_budget.h"
#include "imaging/image_codec.h"
#include "imaging/image_compose.h"
#include "imaging/image_size.h"
