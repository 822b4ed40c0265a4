/*
 * Checks a newly built product model and how copies of it share a download worker. A new model has
 * error status, an uninitialised installer, an empty description and an idle worker of its own.
 * Copies carry the description and status and point at the same worker. A weak pointer shows that
 * the worker outlives every copy except the last.
 */
#include "updatemanager/src/ProductModel.h"

#include "basictools/CSingleton.h"
#include "basictools/logger/CLog.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Kestrova::UpdateManager;

TEST(ProductModel, StartsUnfilledWithAWorkerOfItsOwn)
{
    CSingleton<CLog>::getInstance();
    const ProductModel model("soft/ABC");
    EXPECT_EQ(kError, model.installer.GetStatus());
    EXPECT_FALSE(model.installer.IsInitialized());
    EXPECT_TRUE(model.description.sku.empty());
    EXPECT_TRUE(model.description.aliases.empty());
    EXPECT_EQ(0u, model.description.size);
    ASSERT_NE(nullptr, model.downloader);
    EXPECT_EQ(DownloaderBackgrounder::Idle, model.downloader->state.load());
}

TEST(ProductModel, CopiesShareTheWorkerUntilTheLastOneGoes)
{
    CSingleton<CLog>::getInstance();
    auto model = std::make_unique<ProductModel>("soft/ABC");
    model->description.sku = "ABC";
    model->installer.SetStatus(kUpdateNeeded);
    // The weak pointer watches the worker without keeping it alive, so expired() reports exactly
    // when no model holds it any more.
    const std::weak_ptr<DownloaderBackgrounder> worker = model->downloader;

    {
        const ProductModel copy(*model);
        EXPECT_EQ(model->downloader.get(), copy.downloader.get());
        EXPECT_EQ("ABC", copy.description.sku);
        EXPECT_EQ(kUpdateNeeded, copy.installer.GetStatus());
    }
    EXPECT_FALSE(worker.expired());

    auto last = std::make_unique<ProductModel>(*model);
    // The original is gone, but the copy still holds the shared worker.
    model.reset();
    EXPECT_FALSE(worker.expired());
    last.reset();
    EXPECT_TRUE(worker.expired());
}
