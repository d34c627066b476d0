// Enumerations of the in-house face library and their text tables: object
// classes, attributes, events, levels and camera mounts, plus the fixed names
// of the enrollment database. The tables are read-only data built at load time
// and may be read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <opencv2/core/types.hpp>

namespace qoral {
namespace kovis {

// Object class of a detection.
enum class ZelObjectType : int8_t {
  // Zero is the unset class: ZelObject::type and parentType both start as kNone. The numbers
  // differ from those of ZelObjectTypeExt below, so a cast between the two changes the meaning:
  // kFace is 2 here, and 2 there is a car.
  kNone = 0,
  kPerson = 1,
  kFace = 2,
  // A detected object class, with the text "face_mask". The attribute of a face or person is
  // ObjectAttrType::kFaceMask, whose number is 2 and whose text is "faceMask".
  kFaceMask = 3,
  kVehicle = 4,
  kPackage = 5,
  kAnimal = 6,
  kPet = 7,
  kLicensePlate = 8,
  kMotion = 9,
  // The five classes from kCar to kSuv, together with kVehicle itself, are the keys of
  // s_VehicleAttrRemap, which folds them into kVehicle. kBike and kMotorcycle are not among them
  // and keep their own class.
  kCar = 10,
  kBus = 11,
  kTruck = 12,
  kVan = 13,
  kSuv = 14,
  kBike = 15,
  kMotorcycle = 16,
  kGun = 17,
  // This class and the three after it have texts but no row in the two drawing colour tables
  // further down, so code that looks up a colour for a detection has to handle a missing key.
  kPad = 18,
  kMobile = 19,
  kPrintPaper = 20,
  kDoll = 21,
};

// The table is const, so operator[] does not compile on it: use find, or at, which throws
// std::out_of_range for a missing key. A new class needs a row here and the same text in
// s_StringToZelObjectType, or it can be written but not read back. The spelling is mixed
// ("face_mask" but "licensePlate") and the lookup is exact, so "license_plate" finds nothing.
inline const std::map<ZelObjectType, std::string> s_ZelObjectTypeToString = {
    {ZelObjectType::kNone, "none"},
    {ZelObjectType::kPerson, "person"},
    {ZelObjectType::kFace, "face"},
    {ZelObjectType::kFaceMask, "face_mask"},
    {ZelObjectType::kVehicle, "vehicle"},
    {ZelObjectType::kPackage, "package"},
    {ZelObjectType::kAnimal, "animal"},
    {ZelObjectType::kPet, "pet"},
    {ZelObjectType::kLicensePlate, "licensePlate"},
    {ZelObjectType::kMotion, "motion"},
    {ZelObjectType::kCar, "car"},
    {ZelObjectType::kBus, "bus"},
    {ZelObjectType::kTruck, "truck"},
    {ZelObjectType::kVan, "van"},
    {ZelObjectType::kSuv, "suv"},
    {ZelObjectType::kBike, "bike"},
    {ZelObjectType::kMotorcycle, "motorcycle"},
    {ZelObjectType::kGun, "gun"},
    {ZelObjectType::kPad, "pad"},
    {ZelObjectType::kMobile, "mobile"},
    {ZelObjectType::kPrintPaper, "printPaper"},
    {ZelObjectType::kDoll, "doll"},
};

// The empty text reads as none, so an unset class field parses cleanly.
inline const std::map<std::string, ZelObjectType> s_StringToZelObjectType = {
    {"", ZelObjectType::kNone},
    {"none", ZelObjectType::kNone},
    {"person", ZelObjectType::kPerson},
    {"face", ZelObjectType::kFace},
    {"face_mask", ZelObjectType::kFaceMask},
    {"vehicle", ZelObjectType::kVehicle},
    {"package", ZelObjectType::kPackage},
    {"animal", ZelObjectType::kAnimal},
    {"pet", ZelObjectType::kPet},
    {"licensePlate", ZelObjectType::kLicensePlate},
    {"motion", ZelObjectType::kMotion},
    {"car", ZelObjectType::kCar},
    {"bus", ZelObjectType::kBus},
    {"truck", ZelObjectType::kTruck},
    {"van", ZelObjectType::kVan},
    {"suv", ZelObjectType::kSuv},
    {"bike", ZelObjectType::kBike},
    {"motorcycle", ZelObjectType::kMotorcycle},
    {"gun", ZelObjectType::kGun},
    {"pad", ZelObjectType::kPad},
    {"mobile", ZelObjectType::kMobile},
    {"printPaper", ZelObjectType::kPrintPaper},
    {"doll", ZelObjectType::kDoll},
};

// Key of a detection's attribute map.
enum class ObjectAttrType : uint8_t {
  // The attribute is a template argument of ZelObject::SetAttr and the getters, so it is fixed at
  // compile time. The type stored with it is not checked against the attribute: GetAttrVal gives
  // an empty optional when it asks for another type than the one stored, for example std::string
  // for a kColor that was set as an AttrColor.
  kVehicleType = 0,
  kColor = 1,
  kFaceMask = 2,
  kGender = 3,
  kAgeType = 4,
  kBackpack = 5,
  kGlasses = 6,
  kHandbag = 7,
  kHat = 8,
  kHoldObject = 9,
  kShoulderBag = 10,
  kUpperClothingColor = 11,
  kLowerClothingColor = 12,
  kViewpoint = 13,
  // Shares its text "occluded" with FaceVerifyType::kOccluded, which is a different key (2, not
  // 14) of a different map: this one belongs to ZelObject::attributes, the other to
  // ObjectIDs::verifyScores.
  kOccluded = 14,
  kUpperClothingLength = 15,
  kLowerClothingLength = 16,
};

// These texts are in camel case, unlike most multi-word texts of the event and tamper tables.
// There is no table for the way back, so code that reads attribute names has to search the values
// or build its own inverse.
inline const std::map<ObjectAttrType, std::string> s_ObjectAttributeToString = {
    {ObjectAttrType::kVehicleType, "vehicleType"},
    {ObjectAttrType::kColor, "color"},
    {ObjectAttrType::kFaceMask, "faceMask"},
    {ObjectAttrType::kGender, "gender"},
    {ObjectAttrType::kAgeType, "ageType"},
    {ObjectAttrType::kBackpack, "backpack"},
    {ObjectAttrType::kGlasses, "glasses"},
    {ObjectAttrType::kHandbag, "handbag"},
    {ObjectAttrType::kHat, "hat"},
    {ObjectAttrType::kHoldObject, "holdObject"},
    {ObjectAttrType::kShoulderBag, "shoulderBag"},
    {ObjectAttrType::kUpperClothingColor, "upperClothingColor"},
    {ObjectAttrType::kLowerClothingColor, "lowerClothingColor"},
    {ObjectAttrType::kViewpoint, "viewpoint"},
    {ObjectAttrType::kOccluded, "occluded"},
    {ObjectAttrType::kUpperClothingLength, "upperClothingLength"},
    {ObjectAttrType::kLowerClothingLength, "lowerClothingLength"},
};

// One of the three types an attribute value can hold, next to AttrBool and std::string. As a
// scoped enumeration it does not convert to either of them, so the variant picks the right
// alternative from the argument alone.
enum class AttrColor : uint8_t {
  // Zero is a real colour, so a value-initialised AttrColor reads as black, not as unknown. Code
  // without a colour has to set kUndefined itself.
  kBlack = 0,
  kBlue = 1,
  kBrown = 2,
  kGray = 3,
  kGreen = 4,
  kOrange = 5,
  kPink = 6,
  kPurple = 7,
  kRed = 8,
  kWhite = 9,
  kYellow = 10,
  kUndefined = 11,
};

// Holds a text for all twelve values, kUndefined included, so a lookup with a declared value
// succeeds. s_AttrColorToColor covers one value fewer.
inline const std::map<AttrColor, std::string> s_AttrColorToString = {
    {AttrColor::kBlack, "black"},   {AttrColor::kBlue, "blue"},
    {AttrColor::kBrown, "brown"},   {AttrColor::kGray, "gray"},
    {AttrColor::kGreen, "green"},   {AttrColor::kOrange, "orange"},
    {AttrColor::kPink, "pink"},     {AttrColor::kPurple, "purple"},
    {AttrColor::kRed, "red"},       {AttrColor::kWhite, "white"},
    {AttrColor::kYellow, "yellow"}, {AttrColor::kUndefined, "undefined"},
};

// The exact inverse of the table above; a new colour goes into both. There is no row for the empty
// text, unlike in s_StringToZelObjectType, so an empty field has to be handled before or after the
// lookup.
inline const std::map<std::string, AttrColor> s_StringToAttrColor = {
    {"black", AttrColor::kBlack},   {"blue", AttrColor::kBlue},
    {"brown", AttrColor::kBrown},   {"gray", AttrColor::kGray},
    {"green", AttrColor::kGreen},   {"orange", AttrColor::kOrange},
    {"pink", AttrColor::kPink},     {"purple", AttrColor::kPurple},
    {"red", AttrColor::kRed},       {"white", AttrColor::kWhite},
    {"yellow", AttrColor::kYellow}, {"undefined", AttrColor::kUndefined},
};

// An answer with three states. Compare it with the enumerators and do not cast it to bool:
// kUncertain is 2, so the cast would turn it into true, the same as kYes.
enum class AttrBool : uint8_t {
  kNo = 0,
  kYes = 1,
  kUncertain = 2,
};

// A one-way table: these texts can be written but have no ready inverse here.
inline const std::map<AttrBool, std::string> s_AttrBoolToString = {
    {AttrBool::kNo, "no"},
    {AttrBool::kYes, "yes"},
    {AttrBool::kUncertain, "uncertain"},
};

// Vehicle brand.
enum class AttrBrand : int32_t {
  // The brands are numbered in alphabetical order from 0, without gaps. Inserting one in its
  // alphabetical place means renumbering those behind it, which changes the meaning of any number
  // already stored or produced elsewhere. AttrValue has no alternative for this type, so a brand
  // goes into an attribute as text.
  kAbarth = 0,
  kAcura = 1,
  kAlfaromeo = 2,
  kAstonmartin = 3,
  kAudi = 4,
  kBentley = 5,
  kBenz = 6,
  kBmw = 7,
  kBorgward = 8,
  kBugatti = 9,
  kBuick = 10,
  kByd = 11,
  kCadillac = 12,
  kChevrolet = 13,
  kChrysler = 14,
  kCitroen = 15,
  kCupra = 16,
  kDacia = 17,
  kDodge = 18,
  kDs = 19,
  kFerrari = 20,
  kFiat = 21,
  kFisker = 22,
  kFord = 23,
  kGenesis = 24,
  kGmc = 25,
  kHonda = 26,
  kHummer = 27,
  kHyundai = 28,
  kInfiniti = 29,
  kJaguar = 30,
  kJeep = 31,
  kKarma = 32,
  kKia = 33,
  kLamborghini = 34,
  kLancia = 35,
  kLandrover = 36,
  kLexus = 37,
  kLincoln = 38,
  kLotus = 39,
  kLucid = 40,
  kLuxgen = 41,
  kMaserati = 42,
  kMazda = 43,
  kMclaren = 44,
  kMg = 45,
  kMini = 46,
  kMitsubishi = 47,
  kMorgan = 48,
  kNio = 49,
  kNissan = 50,
  kOpel = 51,
  kPagani = 52,
  kPeugeot = 53,
  kPolestar = 54,
  kPorsche = 55,
  kRam = 56,
  kRenault = 57,
  kRivian = 58,
  kRollsroyce = 59,
  kSaab = 60,
  kSeat = 61,
  kSkoda = 62,
  kSmart = 63,
  kSubaru = 64,
  kSuzuki = 65,
  kTesla = 66,
  kToyota = 67,
  kVolkswagen = 68,
  kVolvo = 69,
  // Follows the last brand, so its number is also the count of real brands: 70 brands take 0 to
  // 69. A new brand added at the end would take 70 and move this value. Zero is a real brand, so
  // an unknown one must be set to kUndefined explicitly.
  kUndefined = 70,
};

// The texts are the enumerator names in lower case without the "k", so names of several words are
// run together with no space or hyphen. Text from another source has to be brought to that form
// before it is compared.
inline const std::map<AttrBrand, std::string> s_AttrBrandToString = {
    {AttrBrand::kAbarth, "abarth"},
    {AttrBrand::kAcura, "acura"},
    {AttrBrand::kAlfaromeo, "alfaromeo"},
    {AttrBrand::kAstonmartin, "astonmartin"},
    {AttrBrand::kAudi, "audi"},
    {AttrBrand::kBentley, "bentley"},
    {AttrBrand::kBenz, "benz"},
    {AttrBrand::kBmw, "bmw"},
    {AttrBrand::kBorgward, "borgward"},
    {AttrBrand::kBugatti, "bugatti"},
    {AttrBrand::kBuick, "buick"},
    {AttrBrand::kByd, "byd"},
    {AttrBrand::kCadillac, "cadillac"},
    {AttrBrand::kChevrolet, "chevrolet"},
    {AttrBrand::kChrysler, "chrysler"},
    {AttrBrand::kCitroen, "citroen"},
    {AttrBrand::kCupra, "cupra"},
    {AttrBrand::kDacia, "dacia"},
    {AttrBrand::kDodge, "dodge"},
    {AttrBrand::kDs, "ds"},
    {AttrBrand::kFerrari, "ferrari"},
    {AttrBrand::kFiat, "fiat"},
    {AttrBrand::kFisker, "fisker"},
    {AttrBrand::kFord, "ford"},
    {AttrBrand::kGenesis, "genesis"},
    {AttrBrand::kGmc, "gmc"},
    {AttrBrand::kHonda, "honda"},
    {AttrBrand::kHummer, "hummer"},
    {AttrBrand::kHyundai, "hyundai"},
    {AttrBrand::kInfiniti, "infiniti"},
    {AttrBrand::kJaguar, "jaguar"},
    {AttrBrand::kJeep, "jeep"},
    {AttrBrand::kKarma, "karma"},
    {AttrBrand::kKia, "kia"},
    {AttrBrand::kLamborghini, "lamborghini"},
    {AttrBrand::kLancia, "lancia"},
    {AttrBrand::kLandrover, "landrover"},
    {AttrBrand::kLexus, "lexus"},
    {AttrBrand::kLincoln, "lincoln"},
    {AttrBrand::kLotus, "lotus"},
    {AttrBrand::kLucid, "lucid"},
    {AttrBrand::kLuxgen, "luxgen"},
    {AttrBrand::kMaserati, "maserati"},
    {AttrBrand::kMazda, "mazda"},
    {AttrBrand::kMclaren, "mclaren"},
    {AttrBrand::kMg, "mg"},
    {AttrBrand::kMini, "mini"},
    {AttrBrand::kMitsubishi, "mitsubishi"},
    {AttrBrand::kMorgan, "morgan"},
    {AttrBrand::kNio, "nio"},
    {AttrBrand::kNissan, "nissan"},
    {AttrBrand::kOpel, "opel"},
    {AttrBrand::kPagani, "pagani"},
    {AttrBrand::kPeugeot, "peugeot"},
    {AttrBrand::kPolestar, "polestar"},
    {AttrBrand::kPorsche, "porsche"},
    {AttrBrand::kRam, "ram"},
    {AttrBrand::kRenault, "renault"},
    {AttrBrand::kRivian, "rivian"},
    {AttrBrand::kRollsroyce, "rollsroyce"},
    {AttrBrand::kSaab, "saab"},
    {AttrBrand::kSeat, "seat"},
    {AttrBrand::kSkoda, "skoda"},
    {AttrBrand::kSmart, "smart"},
    {AttrBrand::kSubaru, "subaru"},
    {AttrBrand::kSuzuki, "suzuki"},
    {AttrBrand::kTesla, "tesla"},
    {AttrBrand::kToyota, "toyota"},
    {AttrBrand::kVolkswagen, "volkswagen"},
    {AttrBrand::kVolvo, "volvo"},
    {AttrBrand::kUndefined, "undefined"},
};

// A finer division of the animal classes with its own numbering. It shares names with
// ZelObjectTypeExt but not numbers: kCat is 5 here and 15 there, so convert by name, not by cast.
enum class AnimalType : int32_t {
  kBadger = 0,
  kBear = 1,
  kBird = 2,
  kBoar = 3,
  kBobcat = 4,
  kCat = 5,
  kChicken = 6,
  kCow = 7,
  kCoyote = 8,
  kDeer = 9,
  kDog = 10,
  kFox = 11,
  kHorse = 12,
  kMountainLion = 13,
  kOpossum = 14,
  kOwl = 15,
  kPig = 16,
  kRabbit = 17,
  kRaccoon = 18,
  kSheep = 19,
  kSkunk = 20,
  kSquirrel = 21,
  // Placed after the 22 real animals, which take 0 to 21. A value-initialised AnimalType is
  // therefore kBadger, not undefined.
  kUndefined = 22,
};

// "mountain lion" is the one text with a space; the others are single words that match their
// enumerators in lower case.
inline const std::map<AnimalType, std::string> s_AnimalTypeToString = {
    {AnimalType::kBadger, "badger"},
    {AnimalType::kBear, "bear"},
    {AnimalType::kBird, "bird"},
    {AnimalType::kBoar, "boar"},
    {AnimalType::kBobcat, "bobcat"},
    {AnimalType::kCat, "cat"},
    {AnimalType::kChicken, "chicken"},
    {AnimalType::kCow, "cow"},
    {AnimalType::kCoyote, "coyote"},
    {AnimalType::kDeer, "deer"},
    {AnimalType::kDog, "dog"},
    {AnimalType::kFox, "fox"},
    {AnimalType::kHorse, "horse"},
    {AnimalType::kMountainLion, "mountain lion"},
    {AnimalType::kOpossum, "opossum"},
    {AnimalType::kOwl, "owl"},
    {AnimalType::kPig, "pig"},
    {AnimalType::kRabbit, "rabbit"},
    {AnimalType::kRaccoon, "raccoon"},
    {AnimalType::kSheep, "sheep"},
    {AnimalType::kSkunk, "skunk"},
    {AnimalType::kSquirrel, "squirrel"},
    {AnimalType::kUndefined, "undefined"},
};

// Extended object classes: the 80 COCO classes followed by the in-house ones.
enum class ZelObjectTypeExt : int32_t {
  // The COCO classes take 0 to 79 in their usual zero-based order, so the number equals the class
  // index of a model trained on those 80 classes. That order must not change. There is no value
  // for "none": a zero-initialised variable means a person, whereas ZelObjectType uses 0 for none
  // and 1 for a person.
  kPerson = 0,
  kBicycle = 1,
  kCar = 2,
  kMotorcycle = 3,
  kAirplane = 4,
  kBus = 5,
  kTrain = 6,
  kTruck = 7,
  kBoat = 8,
  kTrafficLight = 9,
  kFireHydrant = 10,
  kStopSign = 11,
  kParkingMeter = 12,
  kBench = 13,
  kBird = 14,
  kCat = 15,
  kDog = 16,
  kHorse = 17,
  kSheep = 18,
  kCow = 19,
  kElephant = 20,
  kBear = 21,
  kZebra = 22,
  kGiraffe = 23,
  kBackpack = 24,
  kUmbrella = 25,
  kHandbag = 26,
  kTie = 27,
  kSuitcase = 28,
  kFrisbee = 29,
  kSkis = 30,
  kSnowboard = 31,
  kSportsBall = 32,
  kKite = 33,
  kBaseballBat = 34,
  kBaseballGlove = 35,
  kSkateboard = 36,
  kSurfboard = 37,
  kTennisRacket = 38,
  kBottle = 39,
  kWineGlass = 40,
  kCup = 41,
  kFork = 42,
  kKnife = 43,
  kSpoon = 44,
  kBowl = 45,
  kBanana = 46,
  kApple = 47,
  kSandwich = 48,
  kOrange = 49,
  kBroccoli = 50,
  kCarrot = 51,
  kHotDog = 52,
  kPizza = 53,
  kDonut = 54,
  kCake = 55,
  kChair = 56,
  kCouch = 57,
  kPottedPlant = 58,
  kBed = 59,
  kDiningTable = 60,
  kToilet = 61,
  kTv = 62,
  kLaptop = 63,
  kMouse = 64,
  kRemote = 65,
  kKeyboard = 66,
  kCellPhone = 67,
  kMicrowave = 68,
  kOven = 69,
  kToaster = 70,
  kSink = 71,
  kRefrigerator = 72,
  kBook = 73,
  kClock = 74,
  kVase = 75,
  kScissors = 76,
  kTeddyBear = 77,
  kHairDrier = 78,
  kToothbrush = 79,
  // The in-house classes start here, directly behind COCO index 79. New ones belong at the end,
  // since an insertion above this line would break the match between numbers and COCO indices.
  kVehicle = 80,
  kAnimal = 81,
  // A second number for animals that shares the text "animal" with kAnimal. Code that tests for
  // animals by number has to accept both 81 and 82.
  kAnimalAlt = 82,
  kFace = 83,
  kGun = 84,
  kFire = 85,
};

// Names of several words contain spaces here ("traffic light"), not underscores. The table cannot
// be inverted without loss: its 86 rows hold 85 different texts, because "animal" appears twice,
// so an inverse map would keep just one of the two animal numbers.
inline const std::map<ZelObjectTypeExt, std::string> s_ZelObjectTypeExtToString = {
    {ZelObjectTypeExt::kPerson, "person"},
    {ZelObjectTypeExt::kBicycle, "bicycle"},
    {ZelObjectTypeExt::kCar, "car"},
    {ZelObjectTypeExt::kMotorcycle, "motorcycle"},
    {ZelObjectTypeExt::kAirplane, "airplane"},
    {ZelObjectTypeExt::kBus, "bus"},
    {ZelObjectTypeExt::kTrain, "train"},
    {ZelObjectTypeExt::kTruck, "truck"},
    {ZelObjectTypeExt::kBoat, "boat"},
    {ZelObjectTypeExt::kTrafficLight, "traffic light"},
    {ZelObjectTypeExt::kFireHydrant, "fire hydrant"},
    {ZelObjectTypeExt::kStopSign, "stop sign"},
    {ZelObjectTypeExt::kParkingMeter, "parking meter"},
    {ZelObjectTypeExt::kBench, "bench"},
    {ZelObjectTypeExt::kBird, "bird"},
    {ZelObjectTypeExt::kCat, "cat"},
    {ZelObjectTypeExt::kDog, "dog"},
    {ZelObjectTypeExt::kHorse, "horse"},
    {ZelObjectTypeExt::kSheep, "sheep"},
    {ZelObjectTypeExt::kCow, "cow"},
    {ZelObjectTypeExt::kElephant, "elephant"},
    {ZelObjectTypeExt::kBear, "bear"},
    {ZelObjectTypeExt::kZebra, "zebra"},
    {ZelObjectTypeExt::kGiraffe, "giraffe"},
    {ZelObjectTypeExt::kBackpack, "backpack"},
    {ZelObjectTypeExt::kUmbrella, "umbrella"},
    {ZelObjectTypeExt::kHandbag, "handbag"},
    {ZelObjectTypeExt::kTie, "tie"},
    {ZelObjectTypeExt::kSuitcase, "suitcase"},
    {ZelObjectTypeExt::kFrisbee, "frisbee"},
    {ZelObjectTypeExt::kSkis, "skis"},
    {ZelObjectTypeExt::kSnowboard, "snowboard"},
    {ZelObjectTypeExt::kSportsBall, "sports ball"},
    {ZelObjectTypeExt::kKite, "kite"},
    {ZelObjectTypeExt::kBaseballBat, "baseball bat"},
    {ZelObjectTypeExt::kBaseballGlove, "baseball glove"},
    {ZelObjectTypeExt::kSkateboard, "skateboard"},
    {ZelObjectTypeExt::kSurfboard, "surfboard"},
    {ZelObjectTypeExt::kTennisRacket, "tennis racket"},
    {ZelObjectTypeExt::kBottle, "bottle"},
    {ZelObjectTypeExt::kWineGlass, "wine glass"},
    {ZelObjectTypeExt::kCup, "cup"},
    {ZelObjectTypeExt::kFork, "fork"},
    {ZelObjectTypeExt::kKnife, "knife"},
    {ZelObjectTypeExt::kSpoon, "spoon"},
    {ZelObjectTypeExt::kBowl, "bowl"},
    {ZelObjectTypeExt::kBanana, "banana"},
    {ZelObjectTypeExt::kApple, "apple"},
    {ZelObjectTypeExt::kSandwich, "sandwich"},
    {ZelObjectTypeExt::kOrange, "orange"},
    {ZelObjectTypeExt::kBroccoli, "broccoli"},
    {ZelObjectTypeExt::kCarrot, "carrot"},
    {ZelObjectTypeExt::kHotDog, "hot dog"},
    {ZelObjectTypeExt::kPizza, "pizza"},
    {ZelObjectTypeExt::kDonut, "donut"},
    {ZelObjectTypeExt::kCake, "cake"},
    {ZelObjectTypeExt::kChair, "chair"},
    {ZelObjectTypeExt::kCouch, "couch"},
    {ZelObjectTypeExt::kPottedPlant, "potted plant"},
    {ZelObjectTypeExt::kBed, "bed"},
    {ZelObjectTypeExt::kDiningTable, "dining table"},
    {ZelObjectTypeExt::kToilet, "toilet"},
    {ZelObjectTypeExt::kTv, "tv"},
    {ZelObjectTypeExt::kLaptop, "laptop"},
    {ZelObjectTypeExt::kMouse, "mouse"},
    {ZelObjectTypeExt::kRemote, "remote"},
    {ZelObjectTypeExt::kKeyboard, "keyboard"},
    {ZelObjectTypeExt::kCellPhone, "cell phone"},
    {ZelObjectTypeExt::kMicrowave, "microwave"},
    {ZelObjectTypeExt::kOven, "oven"},
    {ZelObjectTypeExt::kToaster, "toaster"},
    {ZelObjectTypeExt::kSink, "sink"},
    {ZelObjectTypeExt::kRefrigerator, "refrigerator"},
    {ZelObjectTypeExt::kBook, "book"},
    {ZelObjectTypeExt::kClock, "clock"},
    {ZelObjectTypeExt::kVase, "vase"},
    {ZelObjectTypeExt::kScissors, "scissors"},
    {ZelObjectTypeExt::kTeddyBear, "teddy bear"},
    {ZelObjectTypeExt::kHairDrier, "hair drier"},
    {ZelObjectTypeExt::kToothbrush, "toothbrush"},
    {ZelObjectTypeExt::kVehicle, "vehicle"},
    {ZelObjectTypeExt::kAnimal, "animal"},
    {ZelObjectTypeExt::kAnimalAlt, "animal"},
    {ZelObjectTypeExt::kFace, "face"},
    {ZelObjectTypeExt::kGun, "gun"},
    {ZelObjectTypeExt::kFire, "fire"},
};

// Zero is a real kind of tampering and there is no value for "none", so the absence of tampering
// has to be kept apart from this type, for instance in an optional.
enum class ZelTamperType : uint8_t {
  kAbnormalMoving = 0,
  kAbnormalExposure = 1,
  kAbnormalOcclusion = 2,
  kAbnormalButton = 3,
};

// The texts use underscores and carry the "abnormal_" prefix, which is part of the key when they
// are read back through the next table.
inline const std::map<ZelTamperType, std::string> s_ZelTamperTypeToString = {
    {ZelTamperType::kAbnormalMoving, "abnormal_moving"},
    {ZelTamperType::kAbnormalExposure, "abnormal_exposure"},
    {ZelTamperType::kAbnormalOcclusion, "abnormal_occlusion"},
    {ZelTamperType::kAbnormalButton, "abnormal_button"},
};

// The exact inverse of the table above. Neither the empty text nor "none" has a row, so use find
// and compare with end() when the text may come from outside; at would throw.
inline const std::map<std::string, ZelTamperType> s_StringToZelTamperType = {
    {"abnormal_moving", ZelTamperType::kAbnormalMoving},
    {"abnormal_exposure", ZelTamperType::kAbnormalExposure},
    {"abnormal_occlusion", ZelTamperType::kAbnormalOcclusion},
    {"abnormal_button", ZelTamperType::kAbnormalButton},
};

// Crop-quality verdicts of the verifier models; there is no value 0.
enum class FaceVerifyType : uint8_t {
  // Numbering starts at 1, so a value-initialised FaceVerifyType is 0, which is no verdict and has
  // no row in the text table. These values are the keys of ObjectIDs::verifyScores, where a score
  // is stored per verdict.
  kIsInvalidCropped = 1,
  kOccluded = 2,
  // Blur is split into two verdicts, motion and focus, which can both have a score for the same
  // face. They are separate from ObjectIDs::qualityScore, the blur score measured on the crop.
  kBlurMotion = 3,
  kBlurFocus = 4,
  kBadPose = 5,
  kNonFace = 6,
};

// Covers the six declared values; looking up a raw 0 with at throws std::out_of_range.
inline const std::map<FaceVerifyType, std::string> s_FaceVerifyTypeToString = {
    {FaceVerifyType::kIsInvalidCropped, "is_invalid_cropped"},
    {FaceVerifyType::kOccluded, "occluded"},
    {FaceVerifyType::kBlurMotion, "blur_motion"},
    {FaceVerifyType::kBlurFocus, "blur_focus"},
    {FaceVerifyType::kBadPose, "bad_pose"},
    {FaceVerifyType::kNonFace, "non_face"},
};

// The exact inverse of the table above, to be changed together with it. The lookup is
// case-sensitive and has no row for the empty text.
inline const std::map<std::string, FaceVerifyType> s_StringToFaceVerifyType = {
    {"is_invalid_cropped", FaceVerifyType::kIsInvalidCropped},
    {"occluded", FaceVerifyType::kOccluded},
    {"blur_motion", FaceVerifyType::kBlurMotion},
    {"blur_focus", FaceVerifyType::kBlurFocus},
    {"bad_pose", FaceVerifyType::kBadPose},
    {"non_face", FaceVerifyType::kNonFace},
};

// The values from kLow to kCritical rise with the level, but kAuto and kNone come after them and
// are not levels on that scale. An ordered test such as level >= kHigh is therefore also true for
// kAuto (4) and kNone (5), so sort those two out first.
enum class RecognitionLevel : int32_t {
  kLow = 0,
  kMedium = 1,
  kHigh = 2,
  kCritical = 3,
  kAuto = 4,
  // None is the highest number here, not 0 or -1 as in the neighbouring enumerations. A
  // value-initialised RecognitionLevel is kLow.
  kNone = 5,
};

inline const std::map<RecognitionLevel, std::string> s_RecognitionLevelToString = {
    {RecognitionLevel::kLow, "low"},   {RecognitionLevel::kMedium, "medium"},
    {RecognitionLevel::kHigh, "high"}, {RecognitionLevel::kCritical, "critical"},
    {RecognitionLevel::kAuto, "auto"}, {RecognitionLevel::kNone, "none"},
};

// An empty text has no row and is not the same as "none". Code that reads an optional setting has
// to choose its own default for an empty one.
inline const std::map<std::string, RecognitionLevel> s_StringToRecognitionLevel = {
    {"low", RecognitionLevel::kLow},   {"medium", RecognitionLevel::kMedium},
    {"high", RecognitionLevel::kHigh}, {"critical", RecognitionLevel::kCritical},
    {"auto", RecognitionLevel::kAuto}, {"none", RecognitionLevel::kNone},
};

// The base type is signed because kNone is -1. Zero is kMotion, so a value-initialised EventType
// is a motion event; a variable that means "no event yet" must be set to kNone.
enum class EventType : int8_t {
  kNone = -1,
  kMotion = 0,
  kZone = 1,
  kLine = 2,
  kPersonInFront = 3,
  kAccessTrigger = 4,
  kPackage = 5,
  kLoiter = 6,
  kTamper = 7,
  // Belongs to neither of the two event sets near the end of the tables, although its name
  // resembles kZone, which belongs to both.
  kExcludeZone = 8,
};

// Covers every value, kNone included. The texts use underscores, and no inverse table is provided.
inline const std::map<EventType, std::string> s_EventTypeToString = {
    {EventType::kNone, "none"},
    {EventType::kMotion, "motion"},
    {EventType::kZone, "zone"},
    {EventType::kLine, "line"},
    {EventType::kPersonInFront, "person_in_front"},
    {EventType::kAccessTrigger, "access_trigger"},
    {EventType::kPackage, "package"},
    {EventType::kLoiter, "loiter"},
    {EventType::kTamper, "tamper"},
    {EventType::kExcludeZone, "exclude_zone"},
};

// As in EventType, none is -1 and zero already means something: a value-initialised status is
// kEnter, so set kNone explicitly. With -1 as a valid value, the number cannot be used as an array
// index unchecked.
enum class EventStatus : int8_t {
  kNone = -1,
  kEnter = 0,
  kMoving = 1,
  kLeave = 2,
  kWarmup = 3,
};

// The texts for events other than motion. Pick the table by the kind of event, because both accept
// the same key: kEnter gives "enter" here and "start" in the motion table, and kLeave gives
// "leave" here and "stop" there.
inline const std::map<EventStatus, std::string> s_EventStatusToString = {
    {EventStatus::kNone, "none"},     {EventStatus::kEnter, "enter"},
    {EventStatus::kMoving, "moving"}, {EventStatus::kLeave, "leave"},
    {EventStatus::kWarmup, "warmup"},
};

// Motion events name the same states differently.
inline const std::map<EventStatus, std::string> s_MotionEventStatusToString = {
    {EventStatus::kNone, "none"},     {EventStatus::kEnter, "start"},
    {EventStatus::kMoving, "moving"}, {EventStatus::kLeave, "stop"},
    {EventStatus::kWarmup, "warmup"},
};

// Tells the two ways over a line apart. Zero is A2B and none is -1, so a test like "if the value
// is not 0" does not mean "a direction is set".
enum class CrossLineDirection : int8_t {
  kNone = -1,
  kA2B = 0,
  kB2A = 1,
};

inline const std::map<CrossLineDirection, std::string> s_CrossLineDirectionToString = {
    {CrossLineDirection::kNone, "none"},
    {CrossLineDirection::kA2B, "A2B"},
    {CrossLineDirection::kB2A, "B2A"},
};

// Two texts lead to kNone, the empty one and "none", so an unset field needs no special case. The
// way back gives "none" for both: an empty text that is read and written again becomes "none". The
// direction texts are in upper case and "a2b" is not found.
inline const std::map<std::string, CrossLineDirection> s_StringToCrossLineDirection = {
    {"", CrossLineDirection::kNone},
    {"none", CrossLineDirection::kNone},
    {"A2B", CrossLineDirection::kA2B},
    {"B2A", CrossLineDirection::kB2A},
};

// Camera mounting of the fisheye dewarp.
enum class EPTZMount : uint8_t {
  // Zero is none here, so a value-initialised mount means that no mounting is set.
  kNone = 0,
  kCeiling = 1,
  kWall = 2,
  kDesk = 3,
};

inline const std::map<EPTZMount, std::string> s_EPTZMountToString = {
    {EPTZMount::kNone, "none"},
    {EPTZMount::kCeiling, "ceiling"},
    {EPTZMount::kWall, "wall"},
    {EPTZMount::kDesk, "desk"},
};

// Unlike the line direction table, this one has no row for the empty text; a missing mount setting
// has to be treated as kNone by the caller.
inline const std::map<std::string, EPTZMount> s_StringToEPTZMount = {
    {"none", EPTZMount::kNone},
    {"ceiling", EPTZMount::kCeiling},
    {"wall", EPTZMount::kWall},
    {"desk", EPTZMount::kDesk},
};

// Tested by membership, with count or find. A new event type is left out of both this set and the
// next one until it is added by hand, and nothing reports the omission.
inline const std::set<EventType> DETECT_INTERVAL_EVENT_TYPES = {
    EventType::kZone, EventType::kLine, EventType::kPersonInFront, EventType::kLoiter};

// A subset of the set above: it leaves out kPersonInFront and keeps the other three. An event type
// added here probably has to be considered for the larger set too.
inline const std::set<EventType> DETECT_ZONE_LINE_TYPES = {EventType::kZone, EventType::kLine,
                                                           EventType::kLoiter};

// Drawing colours, in OpenCV's blue, green, red order.
inline const std::map<ZelObjectType, cv::Scalar> s_ZelObjectTypeToColor = {
    {ZelObjectType::kNone, cv::Scalar(0, 0, 0)},
    {ZelObjectType::kPerson, cv::Scalar(0, 255, 0)},
    {ZelObjectType::kFace, cv::Scalar(0, 255, 0)},
    {ZelObjectType::kFaceMask, cv::Scalar(0, 0, 0)},
    {ZelObjectType::kVehicle, cv::Scalar(125, 125, 125)},
    {ZelObjectType::kPackage, cv::Scalar(70, 30, 125)},
    {ZelObjectType::kAnimal, cv::Scalar(230, 150, 60)},
    {ZelObjectType::kPet, cv::Scalar(230, 60, 150)},
    {ZelObjectType::kLicensePlate, cv::Scalar(255, 0, 0)},
    {ZelObjectType::kMotion, cv::Scalar(0, 0, 0)},
    {ZelObjectType::kCar, cv::Scalar(39, 33, 25)},
    {ZelObjectType::kBus, cv::Scalar(116, 165, 159)},
    {ZelObjectType::kTruck, cv::Scalar(201, 150, 54)},
    {ZelObjectType::kVan, cv::Scalar(12, 58, 175)},
    {ZelObjectType::kSuv, cv::Scalar(126, 55, 0)},
    {ZelObjectType::kBike, cv::Scalar(86, 24, 67)},
    {ZelObjectType::kMotorcycle, cv::Scalar(158, 163, 134)},
    {ZelObjectType::kGun, cv::Scalar(204, 50, 153)},
};

// Colour names for drawing; they do not follow the scalars above.
inline const std::map<ZelObjectType, std::string> s_ZelObjectTypeToColorStr = {
    {ZelObjectType::kNone, "black"},   {ZelObjectType::kPerson, "red"},
    {ZelObjectType::kFace, "green"},   {ZelObjectType::kFaceMask, "black"},
    {ZelObjectType::kVehicle, "cyan"}, {ZelObjectType::kPackage, "yellow"},
    {ZelObjectType::kAnimal, "white"}, {ZelObjectType::kMotion, "red"},
    {ZelObjectType::kBike, "cyan"},    {ZelObjectType::kMotorcycle, "green"},
    {ZelObjectType::kGun, "purple"},
};

// An undefined colour has nothing to draw with, so it has no row.
inline const std::map<AttrColor, cv::Scalar> s_AttrColorToColor = {
    {AttrColor::kBlack, cv::Scalar(30, 30, 30)},   {AttrColor::kBlue, cv::Scalar(255, 0, 0)},
    {AttrColor::kBrown, cv::Scalar(42, 42, 165)},  {AttrColor::kGray, cv::Scalar(105, 105, 105)},
    {AttrColor::kGreen, cv::Scalar(34, 139, 34)},  {AttrColor::kOrange, cv::Scalar(0, 140, 255)},
    {AttrColor::kPink, cv::Scalar(147, 20, 255)},  {AttrColor::kPurple, cv::Scalar(204, 50, 153)},
    {AttrColor::kRed, cv::Scalar(0, 0, 255)},      {AttrColor::kWhite, cv::Scalar(225, 225, 225)},
    {AttrColor::kYellow, cv::Scalar(0, 255, 255)},
};

// Every kind of vehicle is reported as the one generic vehicle class.
inline const std::map<ZelObjectType, ZelObjectType> s_VehicleAttrRemap = {
    {ZelObjectType::kVehicle, ZelObjectType::kVehicle},
    {ZelObjectType::kCar, ZelObjectType::kVehicle},
    {ZelObjectType::kBus, ZelObjectType::kVehicle},
    {ZelObjectType::kTruck, ZelObjectType::kVehicle},
    {ZelObjectType::kVan, ZelObjectType::kVehicle},
    {ZelObjectType::kSuv, ZelObjectType::kVehicle},
};

// A std::string, not a literal, so it can stand first in a concatenation: kPathDelimiter + "x"
// compiles, while adding two literals does not.
inline const std::string kPathDelimiter = "/";
// The two file names below spell this base name out again instead of being built from it, so a
// change of the base name has to be made in all three.
inline const std::string kFaceDatabaseBaseName = "zelface";
// The database and its index are two files with the same stem. IsValidEnrollDBDir asks for both a
// database file and an index file in a directory, so copying or moving just one of them does not
// give a usable database directory.
inline const std::string kFaceEnrollDatabaseName = "zelface.db";
inline const std::string kFaceEnrollDatabaseIndexName = "zelface.json";
// The angle brackets are part of the text. A subject enrolled under exactly this name could not be
// told from the placeholder by a comparison of names.
inline const std::string kDummySubjectName = "<unr>";
inline const std::string kDummyInstanceName = "";

// Keys of the enrollment metadata file. The misspelt "Ingnored" is the key that
// existing metadata files carry, so it must stay as it is.
inline const std::string kKeyIgnoredInstanceIds = "IngnoredInstanceIds";
// This key is spelt correctly, unlike the one above, so the two cannot be derived from a common
// "Ignored" prefix.
inline const std::string kKeyIgnoredSubjectIds = "IgnoredSubjectIds";
inline const std::string kKeyVerifiedUniqueIds = "VerifiedUniqueIds";
// The key texts are part of the stored format. Renaming the constant is harmless, but changing its
// text means that the entry in an existing metadata file is no longer found.
inline const std::string kKeyInstanceIdToUniqueIdMap = "InstanceIdToUniqueIdMap";
inline const std::string kKeyInstanceIdToNameMap = "InstanceIdToNameMap";
inline const std::string kKeyInstanceIdToSubjectIdMap = "InstanceIdToSubjectIdMap";
inline const std::string kKeyEnrolledSubjectIds = "EnrolledSubjectIds";
inline const std::string kKeyEnrolledSubjectRelationMap = "EnrolledSubjectRelationMap";
// This key and the next name the two directions of one relation, from ID to name and from name to
// ID. They are separate entries, so code that adds, renames or removes a subject has to keep both
// in step.
inline const std::string kKeySubjectIdToNameMap = "SubjectIdToNameMap";
inline const std::string kKeySubjectNameToIdMap = "SubjectNameToIdMap";

// The three literals join into 64 characters, and the position of a character is its 6-bit value:
// 'A' is 0, 'a' is 26, '0' is 52 and '/' is 63. The order must not change. Three bytes become four
// characters: "Man" splits into 19, 22, 5 and 46, which gives "TWFu". The padding sign '=' is not
// in the table, so find returns npos for it and a decoder has to deal with it separately.
inline const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

}  // namespace kovis
}  // namespace qoral
