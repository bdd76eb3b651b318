// Listings of the model hub that are not what the hub sends: each is refused with an error or
// read safely, and none can crash the process.

#include "ModelHub/HubClient.h"
#include "support/LocalModelHub.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <variant>

using namespace modelhub;
using testenv::LocalModelHub;

namespace {

using Listed = std::vector<std::pair<std::string, std::int64_t>>;

std::string fileEntry(const std::string& path, const std::string& size) {
    return R"({"type": "file", "path": ")" + path + R"(", "size": )" + size + "}";
}

}  // namespace

TEST(HubListing, MalformedListingsAreRefusedOrReadSafely) {
    LocalModelHub::clearClientVariables();
    const auto root = testenv::freshDir("hub");
    const std::string repoId = "Ruskade/odd";
    const auto repo = root / repoId;
    std::filesystem::create_directories(repo);
    LocalModelHub hub(root);
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    setenv("REGISTRY_URL", hub.url().c_str(), 1);

    struct Case {
        const char* name;
        std::string listing;
        std::variant<DownloadError::Kind, Listed> expected;
    };
    const Case cases[] = {
        {"not JSON", "[{\"type\": \"file\", ", DownloadError::Kind::invalidJSON},
        {"a number no type holds", "[" + fileEntry("a.json", "1e400") + "]",
         DownloadError::Kind::invalidJSON},
        {"an object instead of a list", R"({"path": "a.json"})",
         DownloadError::Kind::invalidResponse},
        {"an element that is no object", R"(["a.json"])", DownloadError::Kind::invalidResponse},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'),
         DownloadError::Kind::invalidResponse},
        {"a path or a type that is no text",
         R"([{"type": "file", "path": 5, "size": 1}, {"type": ["file"], "path": "a.json"},)"
         R"( {"type": "file", "size": 1}, {"type": "file", "path": null},)" +
             fileEntry("b.json", "2") + "]",
         Listed{{"b.json", 2}}},
        // Valid JSON, but no listing is that long: it is not read whole.
        {"a body longer than any listing", "[" + std::string(65 * 1024 * 1024, ' ') + "]",
         DownloadError::Kind::invalidResponse},
        {"an unknown type", R"([{"type": "link", "path": "a.json", "size": 1}])", Listed{}},
        {"sizes no file has",
         "[" + fileEntry("negative.json", "-5") + ", " + fileEntry("fraction.json", "2.5") + ", " +
             fileEntry("text.json", "\"12\"") + ", " + fileEntry("flag.json", "true") + ", " +
             fileEntry("null.json", "null") + ", " +
             fileEntry("beyond64bits.json", "18446744073709551615") + ", " +
             fileEntry("int64max.json", "9223372036854775807") + ", " +
             fileEntry("fine.json", "7") + "]",
         Listed{{"negative.json", -1},
                {"fraction.json", -1},
                {"text.json", -1},
                {"flag.json", -1},
                {"null.json", -1},
                {"beyond64bits.json", -1},
                {"int64max.json", -1},
                {"fine.json", 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(repo / ".listing.json", std::ios::trunc) << c.listing;
        const auto listed = HubClient().list(repoId, ListingFilter::prefixes({}));
        if (const auto* kind = std::get_if<DownloadError::Kind>(&c.expected)) {
            ASSERT_FALSE(listed.ok());
            EXPECT_EQ(listed.error().kind, *kind) << listed.error().message;
        } else {
            ASSERT_TRUE(listed.ok()) << listed.error().message;
            Listed got;
            for (const ListingEntry& e : *listed) {
                got.emplace_back(e.path, e.size);
            }
            EXPECT_EQ(got, std::get<Listed>(c.expected));
        }
    }
    unsetenv("REGISTRY_URL");
}
