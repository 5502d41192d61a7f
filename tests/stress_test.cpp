// Eight client processes save into one store at once, with lookups running
// alongside; afterwards nothing may be lost, doubled or torn.
#include "store/store.h"
#include "stress/stress_pairs.h"
#include "stress/children.h"
#include "test_support.h"

#include <filesystem>
#include <iostream>
#include <set>

namespace {

namespace fs = std::filesystem;

class Stress : public StoreDir {};

// The children do the saving; this process creates the local files, starts them, and checks the
// store after all have ended. It checks first the raw files, then each pair through the public
// lookup, and last the log.
TEST_F(Stress, EightProcessesSavingAtOnceLoseNothing)
{
    const std::string d = dir.string();
    fs::create_directories(dir / "local");
    for (int w = 0; w < STRESS_WORKERS; w++)
        for (int i = 0; i < STRESS_LOCALS_PER_WORKER; i++) write_file(stress_local(d, w, i), "x");
    for (int j = 0; j < STRESS_SHARED_LOCALS; j++) write_file(shared_local(d, j), "shared");

    std::vector<int> pids;
    for (int w = 0; w < STRESS_WORKERS; w++)
        pids.push_back(start_child({child_program(), "save", d, std::to_string(w), std::to_string(1000 + w)},
                                   d + "/out" + std::to_string(w) + ".txt"));
    std::vector<int> status = wait_children(pids, 600);
    int saves = 0, lookups = 0;
    for (int w = 0; w < STRESS_WORKERS; w++) {
        EXPECT_EQ(0, status[w]) << "worker " << w;
        // The -1 makes output that cannot be parsed fail the failure count too; a 0 would look
        // like a good run.
        int s = 0, l = 0, f = -1;
        std::string out = read_file(dir / ("out" + std::to_string(w) + ".txt"));
        EXPECT_EQ(3, std::sscanf(out.c_str(), "saves %d lookups %d failures %d", &s, &l, &f)) << out;
        EXPECT_EQ(0, f) << "worker " << w;
        saves += s;
        lookups += l;
    }
    // The workers save the same shared pairs, so these count once among the pairs but eight times
    // among the saves: 8 * 500 + 50 = 4050 pairs from 8 * 550 = 4400 saves.
    const int pairs = STRESS_WORKERS * STRESS_DISTINCT + STRESS_SHARED;
    EXPECT_EQ(STRESS_WORKERS * (STRESS_DISTINCT + STRESS_SHARED), saves);

    // Every file whole: its header, whole valid records, no partial tail.
    store_file db = read_store_file((dir / "KELO_UPLOAD_DB.db").string(), 128);
    store_file toc = read_store_file((dir / "KELO_UPLOAD_TOC.db").string(), 80);
    store_file names = read_store_file((dir / "KELO_UPLOAD_NAMES.db").string(), 8272);
    for (const store_file* f : {&db, &toc, &names}) {
        EXPECT_TRUE(f->header_ok);
        EXPECT_EQ(0u, f->invalid);
        EXPECT_EQ(0u, f->tail);
    }
    // One upload record and one TOC record per pair; each path stored once.
    EXPECT_EQ(static_cast<std::size_t>(pairs), db.records);
    EXPECT_EQ(static_cast<std::size_t>(pairs), toc.records);
    // Distinct pairs have local paths of their own for each worker but the same remotes for all: 8
    // * 25 + 20 + 5 + 10 = 235 paths.
    const int paths =
        STRESS_WORKERS * STRESS_LOCALS_PER_WORKER + STRESS_REMOTES + STRESS_SHARED_LOCALS + STRESS_SHARED_REMOTES;
    EXPECT_EQ(static_cast<std::size_t>(paths), names.records);
    // A set drops repeats, so a set as large as the record count means that no key occurs twice
    // and no two TOC records give the same position in the upload file.
    std::set<std::string> keys, db_positions;
    for (const std::string& rec : toc.record_bytes) {
        keys.insert(rec.substr(8, 64));
        db_positions.insert(rec.substr(72, 4));
    }
    EXPECT_EQ(toc.records, keys.size());
    EXPECT_EQ(toc.records, db_positions.size());

    // Every pair found, holding a value one of its saves wrote.
    set_upload_db_log_level(0);
    int lost = 0, wrong = 0;
    // Rebuilds what the worker saved. Pair 37 of worker 2 uses its local file 12 and remote 1, and
    // must hold aux1 0xD000000000020025.
    for (int w = 0; w < STRESS_WORKERS; w++) {
        for (int i = 0; i < STRESS_DISTINCT; i++) {
            std::uint64_t aux1 = 0, mod = 0, size = 0, cur = 0;
            if (kelo_lookup_upload_record_l(W(stress_local(d, w, i)).c_str(), stress_remote(i).c_str(), &mod, &aux1,
                                            &size, &cur) != 1)
                lost++;
            else if (aux1 != distinct_aux1(w, i) || mod != mod_time_for(aux1))
                wrong++;
        }
    }
    // Which worker saved a shared pair last is open, so a value from any of the eight will do. The
    // modification time must still belong to that same aux1, or the record is a mixture of two
    // saves.
    for (int j = 0; j < STRESS_SHARED; j++) {
        std::uint64_t aux1 = 0, mod = 0, size = 0, cur = 0;
        if (kelo_lookup_upload_record_l(W(shared_local(d, j)).c_str(), shared_remote(j).c_str(), &mod, &aux1, &size,
                                        &cur) != 1)
            lost++;
        else if (!is_shared_value(aux1, j) || mod != mod_time_for(aux1))
            wrong++;
    }
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, wrong);

    // No failure anywhere: the log holds only each worker's configuration line.
    std::string expected;
    // The lines are all alike, so the order in which the workers started does not matter.
    for (int w = 0; w < STRESS_WORKERS; w++) expected += "Config Dir Set up: " + d + "\n";
    EXPECT_EQ(native_text(expected), log());

    std::cout << "stress: " << STRESS_WORKERS << " processes, " << saves << " saves, " << lookups
              << " lookups alongside, " << pairs << " pairs checked, " << lost << " lost, " << wrong << " wrong\n";
}

} // namespace
