// A desktop that answers a write with success but does not keep it (as dconf does without its
// service) is no success: the backend reads the picture back.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "host/desktop/gnome_desktop_backend.h"

// A settings backend that says yes to every write and keeps nothing.
struct DroppingBackend {
  GSettingsBackend parent;
};
struct DroppingBackendClass {
  GSettingsBackendClass parent_class;
};
G_DEFINE_TYPE(DroppingBackend, dropping_backend, G_TYPE_SETTINGS_BACKEND)

static GVariant* dropping_read(GSettingsBackend*, const gchar*, const GVariantType*, gboolean) { return nullptr; }
static gboolean dropping_write(GSettingsBackend*, const gchar*, GVariant* value, gpointer) {
  g_variant_unref(g_variant_ref_sink(value));
  return TRUE;
}
static gboolean dropping_write_tree(GSettingsBackend*, GTree*, gpointer) { return TRUE; }
static void dropping_reset(GSettingsBackend*, const gchar*, gpointer) {}
static gboolean dropping_get_writable(GSettingsBackend*, const gchar*) { return TRUE; }
static void dropping_backend_class_init(DroppingBackendClass* klass) {
  GSettingsBackendClass* backend = G_SETTINGS_BACKEND_CLASS(klass);
  backend->read = dropping_read;
  backend->write = dropping_write;
  backend->write_tree = dropping_write_tree;
  backend->reset = dropping_reset;
  backend->get_writable = dropping_get_writable;
}
static void dropping_backend_init(DroppingBackend*) {}

namespace quorvel {
namespace {

TEST(DesktopReadBack, AGSettingsWriteThatIsNotKeptIsAFailure) {
  GSettingsSchemaSource* system = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      system ? g_settings_schema_source_lookup(system, "org.gnome.desktop.background", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  g_settings_schema_unref(schema);
  QTemporaryDir dir;
  const QString picture = dir.path() + QStringLiteral("/a.jpg");
  QFile f(picture);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("jpeg");
  f.close();

  auto* dropping = static_cast<GSettingsBackend*>(g_object_new(dropping_backend_get_type(), nullptr));
  host::GnomeDesktopBackend backend(nullptr, dropping);
  const auto failure = backend.setDesktopImage(QUrl::fromLocalFile(picture), {});
  ASSERT_TRUE(failure.has_value());
  // It still holds what it held before (here the schema's default).
  EXPECT_TRUE(failure->startsWith(
      QStringLiteral("GNOME did not keep the desktop picture (org.gnome.desktop.background picture-uri holds '")))
      << failure->toStdString();
  EXPECT_FALSE(failure->contains(QStringLiteral("a.jpg"))) << failure->toStdString();
  g_object_unref(dropping);
}

}  // namespace
}  // namespace quorvel
