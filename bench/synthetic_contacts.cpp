#include "bench_util.h"
#include "synthetic_contacts.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fixture_builder.h"

namespace fx = tarvell::fixtures;

namespace tarvell::bench {
namespace {

// Bumped whenever the generator changes what it writes.
constexpr const char* kGeneratorVersion = "contacts-v1";

// Display spelling and the ASCII form an e-mail address would use.
struct NamePart {
    const char* display;
    const char* ascii;
};
constexpr NamePart kFirst[] = {
    {"Anna", "anna"},   {"Ben", "ben"},       {"Chris", "chris"},   {"Dana", "dana"},     {"Eli", "eli"},
    {"Fran", "fran"},   {"George", "george"}, {"Hannah", "hannah"}, {"Ivan", "ivan"},     {"Julia", "julia"},
    {"Kai", "kai"},     {"Lena", "lena"},     {"Marco", "marco"},   {"Nina", "nina"},     {"Oscar", "oscar"},
    {"Paula", "paula"}, {"Quinn", "quinn"},   {"Rosa", "rosa"},     {"Sam", "sam"},       {"Tara", "tara"},
    {"Uma", "uma"},     {"Victor", "victor"}, {"Wen", "wen"},       {"Xavier", "xavier"}, {"Yara", "yara"},
    {"Zoë", "zoe"},     {"Åsa", "asa"},       {"José", "jose"},     {"Léa", "lea"},       {"Björn", "bjorn"},
    {"Chloé", "chloe"}, {"Dmitri", "dmitri"}, {"Emma", "emma"},     {"Felix", "felix"},   {"Greta", "greta"},
    {"Hugo", "hugo"},   {"Iris", "iris"},     {"Jonas", "jonas"},   {"Karin", "karin"},   {"Liam", "liam"},
};
constexpr NamePart kLast[] = {
    {"Smith", "smith"},     {"Jones", "jones"},   {"Müller", "mueller"},   {"García", "garcia"},
    {"Rossi", "rossi"},     {"Nowak", "nowak"},   {"Dubois", "dubois"},    {"Jensen", "jensen"},
    {"Kowalski", "kowalski"}, {"Silva", "silva"}, {"Andersson", "andersson"}, {"Murphy", "murphy"},
    {"Novák", "novak"},     {"Schmidt", "schmidt"}, {"Brown", "brown"},    {"Wilson", "wilson"},
    {"Tanaka", "tanaka"},   {"Kim", "kim"},       {"Nguyen", "nguyen"},    {"Patel", "patel"},
    {"O'Brien", "obrien"},  {"van Dijk", "vandijk"}, {"Costa", "costa"},   {"Fischer", "fischer"},
    {"Ødegaard", "odegaard"}, {"Lefèvre", "lefevre"}, {"Horváth", "horvath"}, {"Popescu", "popescu"},
    {"Ivanova", "ivanova"}, {"Hernández", "hernandez"}, {"Walsh", "walsh"}, {"Keller", "keller"},
};
constexpr const char* kCompanies[] = {"Example Labs", "Acme Plumbing", "Northwind", "City Dental",
                                      "Riverside School", "Blue Cab Co.", "Globex", "Initech"};
constexpr const char* kStreets[] = {"Main St", "Oak Ave", "Station Rd", "Hauptstraße", "Rue de la Paix", "High St"};

class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
    std::int64_t Range(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo + 1)));
    }
    double Unit() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::mt19937_64 engine_;
};

// Every spelling the phone indexes for a North American number (ten digits
// after the +1), each followed by a blank.
std::string NanpSpellings(const std::string& tenDigits) {
    return "+1" + tenDigits + " 1" + tenDigits + " " + tenDigits + " " + tenDigits.substr(3) + " ";
}

// A number no handle has: handles are all +1 555, these never are.
std::string OtherNumber(Rng& rng) {
    if (rng.Below(10) == 0) {  // a British mobile
        const std::string rest = "7700" + std::to_string(900000 + rng.Below(100000));
        return "+44" + rest + " 44" + rest + " 0" + rest + " " + rest + " ";
    }
    std::int64_t area = rng.Range(201, 989);
    if (area == 555) area = 556;
    const std::string ten = std::to_string(area) + std::to_string(rng.Range(200, 999)) +
                            std::to_string(10000 + rng.Below(10000)).substr(1);
    return NanpSpellings(ten);
}

}  // namespace

std::string SyntheticContact::Name() const { return first.empty() || last.empty() ? first + last : first + " " + last; }

std::string ContactPlan::Describe() const {
    std::ostringstream s;
    s << kGeneratorVersion << " seed=" << params.seed << " contacts=" << params.contacts
      << " deletions=" << params.deletions << " share=" << params.handleShare << " shared=" << params.sharedShare
      << " handles=" << handles << " sqlite=" << sqlite3_libversion();
    return s.str();
}

std::string ContactPlan::ExpectedName(std::size_t h) const {
    if (h == 0 || h > contactOfHandle.size() || contactOfHandle[h - 1] < 0) return {};
    return contacts[static_cast<std::size_t>(contactOfHandle[h - 1])].Name();
}

ContactPlan PlanContacts(const ContactParams& params, const SmsPlan& sms) {
    ContactPlan plan;
    plan.params = params;
    plan.handles = sms.params.handles;
    Rng rng(params.seed);
    const std::size_t n = params.contacts;

    // Who is deleted: a few hundred one at a time, the rest in one sweep (an
    // account's contacts removed at once). Deleted contacts hold no handle, so
    // the key does not depend on what the carver makes of their remains.
    std::vector<bool> deleted(n, false);
    const std::size_t sweep = std::min(params.deletions * 3 / 10, n / 4);
    const std::size_t sweepStart = static_cast<std::size_t>(rng.Below(n - sweep));
    for (std::size_t i = sweepStart; i < sweepStart + sweep; ++i) deleted[i] = true;
    for (std::size_t done = sweep; done < params.deletions;) {
        const std::size_t i = static_cast<std::size_t>(rng.Below(n));
        if (!deleted[i]) deleted[i] = true, ++done;
    }
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < n; ++i)
        if (!deleted[i]) live.push_back(i);

    plan.contacts.resize(n);
    std::vector<std::vector<std::string>> numbers(n);
    for (std::size_t i = 0; i < n; ++i) {
        SyntheticContact& c = plan.contacts[i];
        c.deleted = deleted[i];
        const NamePart& first = kFirst[rng.Below(std::size(kFirst))];
        const NamePart& last = kLast[rng.Below(std::size(kLast))];
        const std::uint64_t shape = rng.Below(100);
        if (shape >= 3) c.first = first.display;           // 3%: a company only
        if (shape >= 8 || shape < 3) c.last = last.display;  // 5%: a first name only
        if (shape < 3 || rng.Below(100) < 15) c.organization = kCompanies[rng.Below(std::size(kCompanies))];
        if (rng.Below(100) < 40)
            c.email = std::string(first.ascii) + "." + last.ascii + std::to_string(rng.Below(100)) + "@example.com ";
        if (rng.Below(100) < 10)
            c.address = std::to_string(rng.Range(1, 300)) + " " + kStreets[rng.Below(std::size(kStreets))];
        // One number mostly, two or three for some; 4% have none (e-mail only).
        const std::uint64_t count = rng.Below(100);
        const std::size_t phones = count < 4 ? 0 : count < 70 ? 1 : count < 92 ? 2 : 3;
        for (std::size_t k = 0; k < phones; ++k) numbers[i].push_back(OtherNumber(rng));
    }

    // The handles some contact names: a random share of them, each given to
    // a random live contact with a first name (a contact may get two); a few
    // also to a second contact further down the book.
    std::vector<std::size_t> order(sms.params.handles);
    for (std::size_t h = 0; h < order.size(); ++h) order[h] = h + 1;
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.Below(i)]);
    const auto named = static_cast<std::size_t>(static_cast<double>(order.size()) * params.handleShare + 0.5);
    plan.contactOfHandle.assign(sms.params.handles, -1);
    auto pickLive = [&](std::size_t from) {
        for (;;) {
            const std::size_t i = live[from + rng.Below(live.size() - from)];
            if (!plan.contacts[i].first.empty()) return i;
        }
    };
    for (std::size_t k = 0; k < named; ++k) {
        const std::size_t h = order[k];
        const std::string address = HandleAddress(h);
        const std::string spellings = NanpSpellings(address.substr(2));
        const std::size_t holder = pickLive(0);
        auto& list = numbers[holder];
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(rng.Below(list.size() + 1)), spellings);
        plan.contactOfHandle[h - 1] = static_cast<std::int64_t>(holder);
        // The second holder comes well after the first (pages apart), so the
        // first stays first whatever order the carver meets a page's cells in.
        if (rng.Unit() < params.sharedShare) {
            const auto pos = std::upper_bound(live.begin(), live.end(), holder + 500);
            if (pos != live.end()) {
                const std::size_t second = pickLive(static_cast<std::size_t>(pos - live.begin()));
                numbers[second].push_back(spellings);
                ++plan.sharedHandles;
            }
        }
        ++plan.namedHandles;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& s : numbers[i]) plan.contacts[i].phone += s;
    return plan;
}

bool EnsureAddressBook(const ContactPlan& plan, const std::string& path) {
    const std::string stampPath = path + ".stamp";
    const std::string stamp = plan.Describe();
    if (tarvell::bench::IsCachedCurrent(path, stamp)) return false;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string partial = path + ".partial";
    {
        fx::FixtureDatabase db(partial);
        db.Exec("PRAGMA page_size=4096");
        db.Exec("PRAGMA secure_delete=OFF");
        db.Exec("PRAGMA auto_vacuum=NONE");
        // Durability of a file about to be renamed into place is not needed;
        // the bytes written are the same either way.
        db.Exec("PRAGMA synchronous=OFF");
        db.ApplySchema("addressbook_ios7_inferred.sql");
        db.Exec("BEGIN");
        auto opt = [](const std::string& s) -> fx::SqlValue {
            if (s.empty()) return nullptr;
            return s;
        };
        for (const SyntheticContact& c : plan.contacts) {
            db.Insert("ABPersonFullTextSearch_content",
                      {{"c0First", opt(c.first)}, {"c1Last", opt(c.last)}, {"c6Organization", opt(c.organization)},
                       {"c14DisplayName", opt(c.Name())}, {"c15Phone", opt(c.phone)}, {"c16Email", opt(c.email)},
                       {"c17Address", opt(c.address)}});
        }
        db.Exec("COMMIT");
        // The sweep in one statement, the singles one by one, as a user does.
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < plan.contacts.size(); ++i)
            if (plan.contacts[i].deleted) gone.push_back(i + 1);
        std::string sweep;
        std::vector<std::size_t> singles;
        for (std::size_t k = 0; k < gone.size(); ++k) {
            const bool run = (k > 0 && gone[k - 1] + 1 == gone[k]) || (k + 1 < gone.size() && gone[k + 1] == gone[k] + 1);
            if (run) sweep += (sweep.empty() ? "" : ",") + std::to_string(gone[k]);
            else singles.push_back(gone[k]);
        }
        if (!sweep.empty()) db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE docid IN (" + sweep + ")");
        for (std::size_t id : singles)
            db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE docid = " + std::to_string(id));
        db.Close();
    }
    std::filesystem::rename(partial, path);
    std::ofstream(stampPath) << stamp << '\n';
    return true;
}

}  // namespace tarvell::bench
