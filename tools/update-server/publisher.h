// Publishes a release as plain files: every answer the stand-in would give, written under a
// folder, and an nginx server block that maps the application's queries to them.
//
//   DIR/nginx.conf          maps and server { } for nginx's http { } context
//   DIR/current             symbolic link to the release being served
//   DIR/releases/<id>/      update/, detcode/ and release.json of one release
//   DIR/history.json        every firmware ever published here, with its digest
//
// A new release is written beside the served one and swapped in by renaming the link, so every
// answer comes whole from one release. Firmware already published under a name and versions
// never changes its bytes: caches hold its segments for a year and a detector part-way through a
// download would join two files.
#pragma once

#include <QString>
#include <QStringList>

struct PublishOptions
{
    QString indexPath;
    QString outDir;
    QString listen = QStringLiteral("127.0.0.1:8080");
    QString certificateFile; // both set: nginx listens with TLS
    QString keyFile;
};

// Cache lifetimes: "/update" answers change with each release; segments and refusals of a
// published firmware never do.
constexpr int kUpdateAnswerMaxAge = 60;
constexpr int kSegmentAnswerMaxAge = 31536000;

// Whether the options can be used at all (the address's shape, both or neither of certificate
// and key); false with the reason.
bool publish_options_valid(const PublishOptions& options, QString& error);

// True when published; `lines` says what was written, `error` why not.
bool publish_release(const PublishOptions& options, QStringList& lines, QString& error);
