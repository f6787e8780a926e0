// A synthetic address book (AddressBook.sqlitedb, the full-text-search
// content table of the iOS 7 layout) to name the correspondents of the
// synthetic sms.db: a heavy user's tens of thousands of contacts, most of the
// sms.db's handles among them, some contacts deleted. Phone texts are written
// the way the phone indexes a number, every spelling of it followed by a
// blank ("+15550100101 15550100101 5550100101 0100101 "), one to three
// numbers a person. Like the sms.db it is drawn from one seeded generator,
// cached beside its stamp, and its answer key (which contact names which
// handle) is rebuilt in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "synthetic_sms.h"

namespace tarvell::bench {

struct ContactParams {
    std::size_t contacts = 20'000;
    std::size_t deletions = 1'000;   // contacts removed after the book was filled
    // Share of the sms.db's handles that some contact's phone text holds, and
    // of those the share held by a second, later contact too (a shared home
    // line), so that "the first contact" decides.
    double handleShare = 0.70;
    double sharedShare = 0.05;
    std::uint32_t seed = 20140501;
};

struct SyntheticContact {
    std::string first, last, organization, phone, email, address;
    bool deleted = false;
    // The display name the reader builds: first and last with a blank between.
    std::string Name() const;
};

struct ContactPlan {
    ContactParams params;
    std::size_t handles = 0;                   // of the sms.db it names
    std::vector<SyntheticContact> contacts;    // contacts[i] is row i + 1
    // By handle row id - 1: the index of the first live contact whose phone
    // text holds the handle's address, or -1.
    std::vector<std::int64_t> contactOfHandle;
    std::size_t namedHandles = 0, sharedHandles = 0;

    std::string Describe() const;  // one line, also the cache stamp
    // The name the reader should give messages of handle row `h`; "" when none.
    std::string ExpectedName(std::size_t h) const;
};

// Contacts naming the handles of `sms`.
ContactPlan PlanContacts(const ContactParams& params, const SmsPlan& sms);

// Writes the address book to `path` unless one made from the same plan (and
// the same SQLite) is already there. Returns true when it was written.
bool EnsureAddressBook(const ContactPlan& plan, const std::string& path);

}  // namespace tarvell::bench
