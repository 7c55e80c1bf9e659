#pragma once
// Values fixed when the app is built (CMake cache variables of the same names).
#include <QString>

namespace quorvel::build_config {

QString defaultMapsApiKey();
QString donateHost();
QString supportMailbox();
QString analyticsHost();
QString tileBaseUrl();
QString mapsLoaderBaseUrl();

}  // namespace quorvel::build_config
