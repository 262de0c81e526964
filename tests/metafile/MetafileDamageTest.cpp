// Damaged metafile records are refused with a message, never drawn in part.

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// What playing a metafile gives: its picture, or the failure's text.
struct Played {
    QImage image;
    std::string failure;
};
Played PlayAs(const QByteArray& bytes, PictureFormat format, const QString& name) {
    Played played;
    played.failure = FailureOf([&] {
        const Picture p = LoadMetafile(bytes, format, 0, name);
        played.image = QImage(p.imageWidth, p.imageHeight, QImage::Format_RGB32);
        for (int y = 0; y < p.imageHeight; ++y) {
            for (int x = 0; x < p.imageWidth; ++x)
                played.image.setPixel(x, y, p.canvas.pixel(x, y));
        }
    });
    return played;
}

// ------------------------------------------------------ damaged records

// Damage to the frame of the records (a record past the end of the file,
// one of no length, a header of the wrong size) refuses the file: there is
// no telling where the next record starts.
TEST(MetafileDamage, BrokenRecordFramesRefuseTheFileWithAReason) {
    struct Case {
        const char* what;
        QByteArray file;
        const char* reason;
    };
    const Case cases[] = {
        {"emf record past the end", Emf().lying(43, 4096, QByteArray(16, '\0')).finish(),
         "has a record at offset 88 that reaches past the end of the file"},
        {"emf record shorter than its header", Emf().lying(43, 4, QByteArray(16, '\0')).finish(),
         "reaches past the end of the file (4 bytes declared"},
        {"wmf record past the end",
         Wmf().placeable(0, 0, 10, 10, 96).raw(QByteArray("\x00\x10\x00\x00\x1b\x04", 6)).finish(),
         "has a record at offset 40 that reaches past the end of the file"},
        {"wmf record of no length",
         Wmf().placeable(0, 0, 10, 10, 96).raw(QByteArray("\x01\x00\x00\x00\x1b\x04", 6)).finish(),
         "has a record of 2 bytes at offset 40"},
        {"wmf header of the wrong size",
         QByteArray("\x01\x00\x05\x00\x00\x03", 6) + QByteArray(30, '\0'),
         "has an unknown header (type 1, 5 words)"},
    };
    for (const Case& c : cases) {
        const std::string failure = FailureOf([&] {
            LoadMetafile(c.file,
                         c.file.startsWith(QByteArray("\x01\x00\x00\x00", 4)) ? PictureFormat::Emf
                                                                              : PictureFormat::Wmf,
                         14, QStringLiteral("x.mf"));
        });
        EXPECT_EQ(failure.rfind("Invalid picture (x.mf is damaged or of an unsupported kind: ", 0),
                  0u)
            << c.what << ": " << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
    }
}

// A damaged record whose length is sound is passed over, and what comes
// after it is drawn: the left half of each picture is painted before the
// damaged record, the right half after it.
TEST(MetafileDamage, DamagedRecordsAreSteppedOverAndTheRestIsDrawn) {
    Writer shortText;
    shortText.rect(0, 0, 0, 0).u32(1).f32(0).f32(0).i32(0).i32(0).u32(500).u32(76).u32(0);
    shortText.rect(0, 0, 0, 0).u32(0).utf16(QStringLiteral("ab"));
    Writer loneSurrogate;
    loneSurrogate.rect(0, 0, 0, 0).u32(1).f32(0).f32(0).i32(0).i32(0).u32(1).u32(76).u32(0);
    loneSurrogate.rect(0, 0, 0, 0).u32(0).u16(0xDC00);
    Writer emfPlus;  // an EMF+ record that claims more than its comment holds
    emfPlus.u32(16).u32(0x2B464D45).u16(0x4001).u16(0).u32(4000).u32(0);
    const auto emf = [](const std::function<void(Emf&)>& damage) {
        Emf e(100, 100);
        e.solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 50, 100);
        damage(e);
        return e.rectangle(50, 0, 101, 101).finish();
    };
    const auto wmf = [](const std::function<void(Wmf&)>& damage) {
        Wmf w;
        w.placeable(0, 0, 100, 100, 96);
        w.rec(0x02FA, {5, 0, 0, 0, 0}).rec(0x012D, {0});    // PS_NULL pen, object 0
        w.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x012D, {1});  // red brush, object 1
        w.rec(0x041B, {101, 50, 0, 0});
        damage(w);
        return w.rec(0x041B, {101, 101, 0, 50}).finish();
    };
    struct Case {
        const char* what;
        QByteArray file;
    };
    const Case cases[] = {
        {"emf record too short for its fields", emf([](Emf& e) {
             e.rec(43, {0, 0});
         })},
        {"emf points past the record", emf([](Emf& e) {
             e.rec(3, {0, 0, 10, 10, 1000, 1, 1});
         })},
        {"emf text past the record", emf([&](Emf& e) { e.raw(84, shortText.data()); })},
        {"emf text that is not UTF-16", emf([&](Emf& e) { e.raw(84, loneSurrogate.data()); })},
        {"emf record of unknown type", emf([](Emf& e) {
             e.rec(250, {1, 2});
         })},
        {"emf second header", emf([](Emf& e) {
             e.rec(1, {0, 0, 0, 0});
         })},
        {"emf restore without save", emf([](Emf& e) { e.rec(34, {-1}); })},
        {"emf object outside the table", emf([](Emf& e) { e.rec(37, {99}); })},
        {"emf damaged EMF+ comment", emf([&](Emf& e) { e.raw(70, emfPlus.data()); })},
        {"wmf polygon past its record", wmf([](Wmf& w) {
             w.rec(0x0324, {50, 1, 1});
         })},
        {"wmf text past its record", wmf([](Wmf& w) {
             w.rec(0x0521, {400, 0x4141});
         })},
        // The damaged brush still takes slot 2, so the green brush made after
        // it is object 3, and selecting object 2 leaves the red one.
        {"wmf brush record too short, objects keep their numbers", wmf([](Wmf& w) {
             w.rec(0x02FC, {0}).rec(0x02FC, {0, 0xFF00, 0, 0}).rec(0x012D, {2});
         })},
        {"wmf region whose scans reach past its record", wmf([](Wmf& w) {
             w.rec(0x06FF, {0, 6, 0, 32, 9, 4, 0, 0, 10, 10});
         })},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(FailureOf([&] { Play(c.file); }), "(no failure)") << c.what;
        const QImage image = Play(c.file);
        EXPECT_EQ(image.pixel(25, 50), qRgb(255, 0, 0)) << c.what << ": before";
        EXPECT_EQ(image.pixel(75, 50), qRgb(255, 0, 0)) << c.what << ": after";
    }
}

// A file of nothing but damaged records still ends within its allowance.
TEST(MetafileDamage, AFileOfDamagedRecordsEndsWithinTheAllowance) {
    Emf e(10, 10);
    for (int i = 0; i < 20000; ++i) e.rec(3, {0, 0, 10, 10, 1000, 1, 1});
    const Played played = PlayAs(e.finish(), PictureFormat::Emf, QStringLiteral("x.emf"));
    EXPECT_EQ(played.failure, "(no failure)");
}

// A metafile cut short anywhere before the end of its end record is
// refused, never drawn in part or blank; bytes after the end record, and a
// header that declares a few bytes more than the file holds, are let be.
TEST(MetafileDamage, FilesCutShortAnywhereAreRefused) {
    Emf emf(60, 40);
    emf.solidBrush(1, 0x0000FF).nullPen().rectangle(5, 5, 40, 30);
    emf.rec(38, {2, 0, 3, 0, 0}).rec(37, {2}).rec(27, {0, 39}).rec(54, {59, 0});
    Emf plusOnly(60, 40);
    Plus().fillRect(10, 10, 30, 20).into(plusOnly);
    const QByteArray wmfBody = Wmf()
                                   .rec(0x02FC, {0, 0xFF, 0, 0})  // CREATEBRUSHINDIRECT
                                   .rec(0x012D, {0})
                                   .rec(0x041B, {30, 40, 5, 5})  // RECTANGLE
                                   .rec(0x0325, {2, 0, 39, 59, 0})
                                   .finish();
    const QByteArray placeable = Wmf()
                                     .placeable(0, 0, 60, 40, 96)
                                     .rec(0x02FC, {0, 0xFF, 0, 0})
                                     .rec(0x012D, {0})
                                     .rec(0x041B, {30, 40, 5, 5})
                                     .finish();
    struct Sample {
        const char* file;
        QByteArray bytes;
        PictureFormat format;
        int endRecord;  // its size in bytes
    };
    const Sample samples[] = {
        {"drawing.emf", emf.finish(), PictureFormat::Emf, 20},
        {"plus.emf", plusOnly.finish(), PictureFormat::Emf, 20},
        {"plain.wmf", wmfBody, PictureFormat::Wmf, 6},
        {"placeable.wmf", placeable, PictureFormat::Wmf, 6},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const QString name = QString::fromLatin1(s.file);
        const Played whole = PlayAs(s.bytes, s.format, name);
        ASSERT_EQ(whole.failure, "(no failure)");
        const std::string refusal = std::string("Invalid picture (") + s.file + " ";
        for (qsizetype cut = 0; cut < s.bytes.size(); ++cut) {
            const Played part = PlayAs(s.bytes.left(cut), s.format, name);
            ASSERT_TRUE(part.failure.starts_with(refusal))
                << "cut to " << cut << ": " << part.failure;
        }
        // Cut just before the end record: the message says so.
        const std::string cutShort =
            PlayAs(s.bytes.left(s.bytes.size() - s.endRecord), s.format, name).failure;
        EXPECT_NE(cutShort.find("is cut short: its records stop at byte"), std::string::npos)
            << cutShort;

        // Bytes after the end record change nothing.
        const Played longer = PlayAs(s.bytes + QByteArray(100, '\x55'), s.format, name);
        ASSERT_EQ(longer.failure, "(no failure)");
        EXPECT_EQ(longer.image, whole.image);
    }

    // Headers that declare more than the file holds, the end record there:
    // drawn (some writers count a placeable header in the size).
    const auto declare = [](QByteArray bytes, int at, std::uint32_t size) {
        bytes.replace(at, 4, Writer().u32(size).data());
        return bytes;
    };
    const QByteArray emfOverDeclared =
        declare(emf.finish(), 48, static_cast<std::uint32_t>(emf.finish().size() + 64));
    const QByteArray wmfOverDeclared =
        declare(placeable, 22 + 6, static_cast<std::uint32_t>(placeable.size() / 2));
    for (const auto& [bytes, format, endRecord] :
         {std::tuple{emfOverDeclared, PictureFormat::Emf, 20},
          std::tuple{wmfOverDeclared, PictureFormat::Wmf, 6}}) {
        EXPECT_EQ(PlayAs(bytes, format, QStringLiteral("x.mf")).failure, "(no failure)");
        // Without their end records they are refused as cut short.
        EXPECT_NE(PlayAs(bytes.left(bytes.size() - endRecord), format, QStringLiteral("x.mf"))
                      .failure.find("is cut short"),
                  std::string::npos);
    }
    // The end record missing from a file whose header declares no more than
    // it holds.
    const QByteArray noEnd = declare(placeable.left(placeable.size() - 6), 22 + 6,
                                     static_cast<std::uint32_t>(placeable.size() - 22 - 6) / 2);
    EXPECT_NE(PlayAs(noEnd, PictureFormat::Wmf, QStringLiteral("x.wmf"))
                  .failure.find("has no end record"),
              std::string::npos);
}

// The metafiles of the corpus, cut at many places: each cut is refused, or,
// where only bytes after the end record are gone, draws the whole picture.
TEST(MetafileCorpus, FilesCutShortAreRefusedOrWhole) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    int refused = 0, cuts = 0;
    for (const char* folder : {"wmf", "emf"}) {
        const QDir dir(corpus + QLatin1Char('/') + QLatin1String(folder));
        for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(file.toStdString());
            const QByteArray bytes = testing::ReadAll(dir.filePath(file));
            const PictureFormat format = SniffFormat(bytes);
            const Played whole = PlayAs(bytes, format, file);
            ASSERT_EQ(whole.failure, "(no failure)");
            const qsizetype n = bytes.size();
            for (const qsizetype cut :
                 {n / 13, n / 4, n / 2, 3 * n / 4, 9 * n / 10, n - 20, n - 6, n - 1}) {
                const Played part = PlayAs(bytes.left(cut), format, file);
                ++cuts;
                if (part.failure == "(no failure)") {
                    EXPECT_EQ(part.image, whole.image) << "drawn in part when cut to " << cut;
                } else {
                    ++refused;
                    EXPECT_TRUE(part.failure.starts_with("Invalid picture (" + file.toStdString() +
                                                         " is damaged or of an unsupported kind"))
                        << part.failure;
                }
            }
        }
    }
    // Only a file with bytes after its end record can lose some unharmed.
    EXPECT_GE(refused, cuts - 8);
}

TEST(MetafileDamage, ValidEmfPlusCommentsArePassedOver) {
    Writer comment;
    comment.u32(4 + 12 + 16).u32(0x2B464D45);
    comment.u16(0x4001).u16(1).u32(28).u32(16).u32(0xDBC01001).u32(0).u32(96).u32(96);
    Emf emf(50, 50);
    emf.raw(70, comment.data()).solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 50);
    EXPECT_TRUE(IsDark(Play(emf.finish()).pixel(25, 25)));
}

TEST(MetafileEmfPlus, ShapesTransformsClipsAndObjectsOfAnEmfPlusOnlyFile) {
    const QByteArray triangle = Plus::Path({{10, 10}, {90, 10}, {10, 90}});
    const QByteArray solidRed = Writer().u32(0xDBC02002).u32(0).u32(0xFFFF0000).data();
    struct Case {
        const char* what;
        std::function<void(Plus&)> records;
        QPoint red, white;
    };
    const Case cases[] = {
        {"rectangle of a colour", [](Plus& p) { p.fillRect(10, 10, 30, 30); }, QPoint(25, 25),
         QPoint(60, 60)},
        {"path object filled by a brush object",
         [&](Plus& p) {
             p.rec(0x4008, 0x0100 | 2, solidRed).rec(0x4008, 0x0300 | 5, triangle);
             p.rec(0x4014, 5, Writer().u32(2).data());
         },
         QPoint(20, 20), QPoint(80, 80)},
        {"ellipse, 16-bit rectangle",
         [](Plus& p) {
             p.rec(0x400E, 0xC000, Writer().u32(0xFFFF0000).u16(10).u16(10).u16(80).u16(80).data());
         },
         QPoint(50, 50), QPoint(13, 13)},
        {"polygon of relative points",
         [](Plus& p) {
             // (20,20), then (+60,0) and (-48,+60) in 7-bit steps.
             Writer w;
             w.u32(0xFFFF0000).u32(3).u8(20).u8(20).u8(60).u8(0).u8(0x50).u8(0x3C);
             p.rec(0x400C, 0x8800, w.data());
         },
         QPoint(40, 30), QPoint(20, 70)},
        {"translated and scaled world",
         [](Plus& p) {
             p.rec(0x402D, 0, Writer().f32(50).f32(50).data());
             p.rec(0x402E, 0, Writer().f32(2).f32(2).data());
             p.fillRect(0, 0, 10, 10);
         },
         QPoint(65, 65), QPoint(45, 45)},
        {"page in millimetres",
         [](Plus& p) {
             p.rec(0x4030, 6, Writer().f32(1).data());
             p.fillRect(10, 10, 5, 5);  // 37.8 to 56.7 pixels
         },
         QPoint(47, 47), QPoint(30, 30)},
        {"clip rectangle, then excluded",
         [](Plus& p) {
             p.rec(0x4032, 0x0000, Writer().f32(0).f32(0).f32(50).f32(100).data());
             p.rec(0x4032, 0x0400, Writer().f32(0).f32(0).f32(20).f32(20).data());
             p.fillRect(0, 0, 100, 100);
         },
         QPoint(30, 50), QPoint(10, 10)},
        {"saved state restored",
         [](Plus& p) {
             p.rec(0x4025, 0, Writer().u32(7).data());
             p.rec(0x402D, 0, Writer().f32(60).f32(60).data());
             p.rec(0x4026, 0, Writer().u32(7).data());
             p.fillRect(0, 0, 20, 20);
         },
         QPoint(10, 10), QPoint(70, 70)},
        {"object continued over two records",
         [&](Plus& p) {
             const auto total = static_cast<std::uint32_t>(triangle.size());
             p.rec(0x4008, 0x8000 | 0x0300 | 1,
                   Writer().u32(total).bytes(triangle.left(20)).data());
             p.rec(0x4008, 0x8000 | 0x0300 | 1, Writer().u32(total).bytes(triangle.mid(20)).data());
             p.rec(0x4014, 0x8000 | 1, Writer().u32(0xFFFF0000).data());
         },
         QPoint(20, 20), QPoint(80, 80)},
        {"thick pen",
         [](Plus& p) {
             p.rec(0x4008, 0x0200 | 3, Plus::Pen(10));
             p.rec(0x400D, 3, Writer().u32(2).f32(10).f32(50).f32(90).f32(50).data());
         },
         QPoint(50, 53), QPoint(50, 60)},
        {"dashed pen: 12 pixels on, 4 off",
         [](Plus& p) {
             p.rec(0x4008, 0x0200 | 3, Plus::Pen(4, 1));
             p.rec(0x400D, 3, Writer().u32(2).f32(0).f32(50).f32(100).f32(50).data());
         },
         QPoint(6, 50), QPoint(14, 50)},
        {"clip to a region: a square with a hole",
         [](Plus& p) {
             p.rec(0x4008, 0x0400 | 4, Plus::Region(4, {0, 0, 100, 100}, {25, 25, 50, 50}));
             p.rec(0x4034, 0x0000 | 4, {});
             p.fillRect(0, 0, 100, 100);
         },
         QPoint(10, 10), QPoint(50, 50)},
        {"filled region: two squares",
         [](Plus& p) {
             p.rec(0x4008, 0x0400 | 4, Plus::Region(2, {0, 0, 30, 30}, {60, 60, 30, 30}));
             p.rec(0x4013, 0x8000 | 4, Writer().u32(0xFFFF0000).data());
         },
         QPoint(75, 75), QPoint(45, 45)},
        {"bitmap stretched onto a rectangle",
         [](Plus& p) {
             p.rec(0x4008, 0x0500 | 6, Plus::Image());
             p.rec(0x401A, 6,
                   Writer()
                       .u32(0xFFFFFFFF)
                       .i32(2)
                       .f32(0)
                       .f32(0)
                       .f32(2)
                       .f32(2)
                       .f32(20)
                       .f32(20)
                       .f32(40)
                       .f32(40)
                       .data());
         },
         QPoint(40, 40), QPoint(10, 10)},
        {"bitmap placed by three points",
         [](Plus& p) {
             p.rec(0x4008, 0x0500 | 6, Plus::Image());
             p.rec(0x401B, 6,
                   Writer()
                       .u32(0xFFFFFFFF)
                       .i32(2)
                       .f32(0)
                       .f32(0)
                       .f32(2)
                       .f32(2)
                       .u32(3)
                       .f32(50)
                       .f32(10)
                       .f32(90)
                       .f32(10)
                       .f32(50)
                       .f32(50)
                       .data());
         },
         QPoint(70, 30), QPoint(30, 30)},
        {"linear gradient from red",
         [](Plus& p) {
             Writer w;
             w.u32(0xDBC02002).u32(4).u32(0).u32(4).f32(0).f32(0).f32(100).f32(100);
             w.u32(0xFFFF0000).u32(0xFF0000FF).u32(0).u32(0);
             p.rec(0x4008, 0x0100 | 2, w.data());
             p.rec(0x400A, 0, Writer().u32(2).u32(1).f32(0).f32(0).f32(100).f32(50).data());
         },
         QPoint(3, 25), QPoint(50, 75)},
        // Angles turn clockwise from three o'clock, as y grows downwards.
        {"pie of the lower right quarter",
         [](Plus& p) {
             p.rec(0x4010, 0x8000,
                   Writer().u32(0xFFFF0000).f32(0).f32(90).f32(0).f32(0).f32(100).f32(100).data());
         },
         QPoint(70, 70), QPoint(70, 30)},
        {"closed cardinal curve",
         [](Plus& p) {
             p.rec(0x4016, 0x8000,
                   Writer()
                       .u32(0xFFFF0000)
                       .f32(0.5f)
                       .u32(4)
                       .f32(20)
                       .f32(20)
                       .f32(80)
                       .f32(20)
                       .f32(80)
                       .f32(80)
                       .f32(20)
                       .f32(80)
                       .data());
         },
         QPoint(50, 50), QPoint(3, 3)},
        {"container maps its source onto its destination",
         [](Plus& p) {
             p.rec(0x4027, 0x0200,
                   Writer()
                       .f32(50)
                       .f32(50)
                       .f32(50)
                       .f32(50)
                       .f32(0)
                       .f32(0)
                       .f32(100)
                       .f32(100)
                       .u32(1)
                       .data());
             p.fillRect(0, 0, 40, 40);
             p.rec(0x4029, 0, Writer().u32(1).data());
         },
         QPoint(60, 60), QPoint(80, 80)},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        Plus plus;
        c.records(plus);
        plus.rec(0x4002, 0, {}).into(emf);
        const QImage image = Play(emf.finish());
        const QRgb red = image.pixel(c.red);
        EXPECT_TRUE(qRed(red) > 200 && qGreen(red) < 60 && qBlue(red) < 60) << c.what;
        EXPECT_TRUE(IsWhite(image.pixel(c.white))) << c.what;
    }

    // Text in a font object: its ink inside the layout rectangle, centred.
    Writer font;
    font.u32(0xDBC02002).f32(30).u32(2).u32(0).u32(0).u32(11).utf16(QStringLiteral("DejaVu Sans"));
    Writer centred;
    centred.u32(0xDBC02002).u32(0).u32(0).u32(1).u32(1).u32(0).u32(0).f32(0).i32(0).f32(0);
    centred.f32(0).f32(0).i32(0).i32(0).i32(0);
    Writer text;
    text.u32(0xFFFF0000).u32(7).u32(2).f32(0).f32(0).f32(100).f32(100).utf16(QStringLiteral("HH"));
    Emf withText(100, 100);
    Plus()
        .rec(0x4008, 0x0600 | 1, font.data())
        .rec(0x4008, 0x0700 | 7, centred.data())
        .rec(0x401C, 0x8000 | 1, text.data())
        .into(withText);
    const QRect ink = Ink(Play(withText.finish()));
    EXPECT_TRUE(ink.width() > 20 && ink.height() > 15) << ink.width() << "x" << ink.height();
    EXPECT_NEAR(ink.center().x(), 50, 4);
    EXPECT_NEAR(ink.center().y(), 50, 6);

    // A dual file carries its drawing as plain records too: those are drawn.
    Emf dual(100, 100);
    Plus(true).fillRect(0, 0, 100, 100).into(dual);
    dual.solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 100);
    const QImage image = Play(dual.finish());
    EXPECT_TRUE(IsDark(image.pixel(25, 50)));
    EXPECT_TRUE(IsWhite(image.pixel(75, 50)));
}

// Damaged EMF+ records are passed over like damaged EMF records: one whose
// frame is sound, within its comment; one whose frame is not, with the
// rest of its comment. Clips that would take too long still refuse the
// file.
TEST(MetafileEmfPlus, DamagedRecordsArePassedOverAndHostileOnesRefused) {
    const QByteArray triangle = Plus::Path({{10, 10}, {90, 10}, {10, 90}});
    QByteArray nested = Writer().u32(0xDBC02002).u32(0).data();
    for (int i = 0; i < 200; ++i) nested += Writer().u32(1).data();  // intersections all the way
    struct Case {
        const char* what;
        std::function<void(Plus&)> records;
        bool frameBroken;  // the rest of the comment is lost with it
    };
    const Case cases[] = {
        {"record past its comment",
         [](Plus& p) { p.rec(0x400A, 0x8000, Writer().u32(0).u32(0).data(), 4000); }, true},
        {"object outside the table",
         [](Plus& p) { p.rec(0x4014, 0x8000 | 70, Writer().u32(0xFF000000).data()); }, false},
        {"path with fewer points than it counts",
         [&](Plus& p) {
             p.rec(0x4008, 0x0300, Plus::Path({{1, 1}, {2, 2}}, 100));
         },
         false},
        {"continued object longer than declared",
         [&](Plus& p) { p.rec(0x4008, 0x8300, Writer().u32(8).bytes(triangle).data()); }, false},
        {"rectangles past the record",
         [](Plus& p) { p.rec(0x400A, 0x8000, Writer().u32(0).u32(50).data()); }, false},
        {"bitmap pixels past the record",
         [](Plus& p) { p.rec(0x4008, 0x0500, Plus::Image(0xFF000000, 8, 100)); }, false},
        {"brush of an unknown type",
         [](Plus& p) { p.rec(0x4008, 0x0100, Writer().u32(0xDBC02002).u32(9).u32(0).data()); },
         false},
        {"region nested without end", [&](Plus& p) { p.rec(0x4008, 0x0400, nested); }, false},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        Plus plus;
        plus.fillRect(0, 0, 50, 100);
        c.records(plus);
        if (c.frameBroken) plus.into(emf);
        plus.fillRect(50, 0, 50, 100).into(emf);
        const QByteArray file = emf.finish();
        ASSERT_EQ(FailureOf([&] { Play(file); }), "(no failure)") << c.what;
        const QImage image = Play(file);
        EXPECT_EQ(image.pixel(25, 50), qRgb(255, 0, 0)) << c.what << ": before";
        EXPECT_EQ(image.pixel(75, 50), qRgb(255, 0, 0)) << c.what << ": after";
    }

    // A star whose 3000 edges each cross most rows of the picture, made the
    // clip over and over.
    std::vector<QPointF> star;
    for (int i = 0; i < 3000; ++i) {
        const double r = i % 2 ? 45 : 10;
        star.emplace_back(50 + r * std::cos(i * 2.4), 50 + r * std::sin(i * 2.4));
    }
    Emf emf(100, 100);
    Plus plus;
    plus.rec(0x4008, 0x0301, Plus::Path(star));
    for (int i = 0; i < 400; ++i) plus.rec(0x4033, 0x0200 | 1, {});
    plus.into(emf);
    const std::string failure = FailureOf(
        [&] { LoadMetafile(emf.finish(), PictureFormat::Emf, 0, QStringLiteral("x.emf")); });
    EXPECT_NE(failure.find("has clip shapes too complex to draw"), std::string::npos) << failure;
}

}  // namespace
}  // namespace tolvane::pictures
