/*
 * Writes small result.ini files into a temporary folder and checks what ReadContract returns and
 * what it leaves in the result. The return value tells whether a usable contract number was found,
 * while the fields are filled separately, so the tests check both. Numbers that are absent or
 * unreadable come back as NaN.
 */
#include <cmath>

#include "TaviTestSupport.h"
#include "results/TaviContract.h"

TEST(Contract, MissingFileGivesTheInitialValue) {
  TTempDir dir;
  TTaviContractResult c;
  // A leftover value, to show that the result is reset even when there is no file to read.
  c.Module = "stale";
  EXPECT_FALSE(ReadContract(dir.Path(), c));
  EXPECT_EQ(c.Module, "");
  EXPECT_EQ(c.Status, "failed");
  EXPECT_TRUE(std::isnan(c.RmsNm));
  EXPECT_FALSE(c.Surface);
}

TEST(Contract, ContractVersionDecidesAndFieldsAreReadAnyway) {
  struct TCase {
    std::string text;
    bool result;
  };
  // Only a whole number of 1 or more counts as a contract: missing, 0, negative and text all give
  // false. The last case also shows that section and key names ignore case.
  const TCase cases[] = {
      {"[Result]\nStatus=ok\nRmsNm=12\n", false},
      {"[Result]\nContract=0\nStatus=ok\nRmsNm=12\n", false},
      {"[Result]\nContract=-3\nStatus=ok\nRmsNm=12\n", false},
      {"[Result]\nContract=x\nStatus=ok\nRmsNm=12\n", false},
      {"[result]\ncontract=2\nSTATUS=ok\nrmsnm=12\n", true},
  };
  for (const TCase& tc : cases) {
    TTempDir dir;
    dir.Write("result.ini", tc.text);
    TTaviContractResult c;
    EXPECT_EQ(ReadContract(dir.Path(), c), tc.result) << tc.text;
    EXPECT_EQ(c.Status, "ok");
    EXPECT_EQ(c.RmsNm, 12);
  }
}

TEST(Contract, NonFiniteNumbersAreUnknown) {
  for (const char* value : {"nan", "-inf", "inf", "+INF", "Infinity", "-NaN"}) {
    TTempDir dir;
    dir.Write("result.ini", std::string("[Result]\nContract=1\nStatus=ok\nRmsNm=") + value +
                                "\nPvNm=" + value + "\nStrehl=" + value +
                                "\nWavelengthNm=" + value + "\n");
    TTaviContractResult c;
    ASSERT_TRUE(ReadContract(dir.Path(), c));
    // NaN is unequal even to itself, so isnan is the only way to test for it.
    for (double v : {c.RmsNm, c.PvNm, c.Strehl, c.WavelengthNm})
      EXPECT_TRUE(std::isnan(v)) << value;
  }
}

TEST(Contract, EveryKeyAndTheDefaults) {
  TTempDir dir;
  dir.Write("result.ini",
            "[Result]\nContract=1\nModule=TaviIF\nVersion=2.1.0.0\nReliability=good\n"
            "Warnings=few fringes\nWavelengthNm=632.8\nDiameterMm= 250 \nSurface=2\n"
            "RmsNm=35,2\nPvNm=180.4\nStrehl=0.95\nRmsUncNm=1.5e0\nSet=job.ifset\n"
            "[Files]\nWft=map.wft\nProtocol=ifprotocol.txt\n");
  TTaviContractResult c;
  // Cuts off the path's closing slash, so the folder must be accepted without one.
  ASSERT_TRUE(ReadContract(dir.Path().substr(0, dir.Path().size() - 1), c));
  EXPECT_EQ(c.Module, "TaviIF");
  EXPECT_EQ(c.Version, "2.1.0.0");
  // Reading succeeded, yet the run does not count as a success: a missing status keeps its initial
  // "failed".
  EXPECT_EQ(c.Status, "failed");  // no Status key
  EXPECT_FALSE(ContractSucceeded(c));
  EXPECT_EQ(c.Reliability, "good");
  EXPECT_EQ(c.Warnings, "few fringes");
  EXPECT_EQ(c.WavelengthNm, 632.8);
  EXPECT_EQ(c.DiameterMm, 250);
  EXPECT_TRUE(c.Surface);
  EXPECT_TRUE(std::isnan(c.RmsNm));  // decimal comma
  EXPECT_EQ(c.PvNm, 180.4);
  EXPECT_EQ(c.Strehl, 0.95);
  EXPECT_EQ(c.RmsUncNm, 1.5);
  EXPECT_EQ(c.Set, "job.ifset");
  EXPECT_EQ(c.Wft, "map.wft");
  EXPECT_EQ(c.Protocol, "ifprotocol.txt");
}
