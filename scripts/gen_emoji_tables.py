#!/usr/bin/env python3
"""Writes src/gui/userstatus/emojitables.cpp, the emoji picker's built-in lists, from the lists below.

Rows whose code point is not written here take the single code point that the EmojiOne short-name
index of Debian's ruby-gemojione package gives for the name (or for its alias below). The output
is committed, so the build needs neither the package nor this script; run it again only when a
list changes:

    apt-get install ruby-gemojione && python3 scripts/gen_emoji_tables.py
"""

import json
import os
import re
import sys

INDEX = "/usr/share/rubygems-integration/all/gems/gemojione-3.3.0/config/index.json"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "gui", "tray", "emojitables.cpp")

# Names the index knows under another name.
ALIASES = {":blue_circle:": ":large_blue_circle:"}

CATEGORIES = [([0x231B, 0xFE0F], "history"), ([0x1F60F], "people"), ([0x1F332], "nature"),
              ([0x1F35B], "food"), ([0x1F681], "activity"), ([0x1F685], "travel"),
              ([0x1F4A1], "objects"), ([0x1F523], "symbols"), ([0x1F3C1], "flags")]

# Rows of one code point below U+1F000, and rows of several code points written out.
FIXED = {
    ":relaxed:": [0x263A], ":frowning2:": [0x2639], ":point_up:": [0x261D], ":v:": [0x270C],
    ":raised_hand:": [0x270B], ":fist:": [0x270A], ":writing_hand:": [0x270D],
    ":helmet_with_cross:": [0x26D1], ":shamrock:": [0x2618], ":sunny:": [0x2600], ":star:":
    [0x2B50], ":cloud:": [0x2601], ":partly_sunny:": [0x26C5], ":thunder_cloud_rain:": [0x26C8],
    ":umbrella2:": [0x2602], ":umbrella:": [0x2614], ":zap:": [0x26A1], ":snowflake:": [0x2744],
    ":snowman2:": [0x2603], ":snowman:": [0x26C4], ":comet:": [0x2604], ":sparkles:": [0x2728],
    ":coffee:": [0x2615], ":skier:": [0x26F7], ":basketball_player:": [0x26F9], ":soccer:":
    [0x26BD], ":baseball:": [0x26BE], ":golf:": [0x26F3], ":ice_skate:": [0x26F8], ":mountain:":
    [0x26F0], ":church:": [0x26EA], ":shinto_shrine:": [0x26E9], ":fountain:": [0x26F2], ":tent:":
    [0x26FA], ":fuelpump:": [0x26FD], ":anchor:": [0x2693], ":sailboat:": [0x26F5], ":ferry:":
    [0x26F4], ":airplane:": [0x2708], ":skull_crossbones:": [0x2620], ":hourglass:": [0x231B],
    ":hourglass_flowing_sand:": [0x23F3], ":watch:": [0x231A], ":alarm_clock:": [0x23F0],
    ":stopwatch:": [0x23F1], ":timer:": [0x23F2], ":beach_umbrella:": [0x26F1], ":telephone:":
    [0x260E], ":keyboard:": [0x2328], ":envelope:": [0x2709], ":pencil2:": [0x270F], ":black_nib:":
    [0x2712], ":scissors:": [0x2702], ":pick:": [0x26CF], ":hammer_pick:": [0x2692],
    ":crossed_swords:": [0x2694], ":gear:": [0x2699], ":alembic:": [0x2697], ":scales:": [0x2696],
    ":chains:": [0x26D3], ":coffin:": [0x26B0], ":urn:": [0x26B1], ":heart:": [0x2764],
    ":heart_exclamation:": [0x2763], ":hotsprings:": [0x2668], ":spades:": [0x2660], ":hearts:":
    [0x2665], ":diamonds:": [0x2666], ":clubs:": [0x2663], ":wheelchair:": [0x267F], ":warning:":
    [0x26A0], ":no_entry:": [0x26D4], ":radioactive:": [0x2622], ":biohazard:": [0x2623],
    ":arrow_up:": [0x2B06], ":arrow_upper_right:": [0x2197], ":arrow_right:": [0x27A1],
    ":arrow_lower_right:": [0x2198], ":arrow_down:": [0x2B07], ":arrow_lower_left:": [0x2199],
    ":arrow_left:": [0x2B05], ":arrow_upper_left:": [0x2196], ":arrow_up_down:": [0x2195],
    ":left_right_arrow:": [0x2194], ":leftwards_arrow_with_hook:": [0x21A9], ":arrow_right_hook:":
    [0x21AA], ":arrow_heading_up:": [0x2934], ":arrow_heading_down:": [0x2935], ":atom:": [0x269B],
    ":star_of_david:": [0x2721], ":wheel_of_dharma:": [0x2638], ":yin_yang:": [0x262F], ":cross:":
    [0x271D], ":orthodox_cross:": [0x2626], ":star_and_crescent:": [0x262A], ":peace:": [0x262E],
    ":aries:": [0x2648], ":taurus:": [0x2649], ":gemini:": [0x264A], ":cancer:": [0x264B], ":leo:":
    [0x264C], ":virgo:": [0x264D], ":libra:": [0x264E], ":scorpius:": [0x264F], ":sagittarius:":
    [0x2650], ":capricorn:": [0x2651], ":aquarius:": [0x2652], ":pisces:": [0x2653], ":ophiuchus:":
    [0x26CE], ":arrow_forward:": [0x25B6], ":fast_forward:": [0x23E9], ":track_next:": [0x23ED],
    ":play_pause:": [0x23EF], ":arrow_backward:": [0x25C0], ":rewind:": [0x23EA],
    ":track_previous:": [0x23EE], ":arrow_double_up:": [0x23EB], ":arrow_double_down:": [0x23EC],
    ":pause_button:": [0x23F8], ":stop_button:": [0x23F9], ":record_button:": [0x23FA], ":eject:":
    [0x23CF], ":recycle:": [0x267B], ":fleur-de-lis:": [0x269C], ":o:": [0x2B55],
    ":white_check_mark:": [0x2705], ":ballot_box_with_check:": [0x2611], ":heavy_check_mark:":
    [0x2714], ":heavy_multiplication_x:": [0x2716], ":x:": [0x274C],
    ":negative_squared_cross_mark:": [0x274E], ":heavy_plus_sign:": [0x2795], ":heavy_minus_sign:":
    [0x2796], ":heavy_division_sign:": [0x2797], ":curly_loop:": [0x27B0], ":loop:": [0x27BF],
    ":part_alternation_mark:": [0x303D], ":eight_spoked_asterisk:": [0x2733],
    ":eight_pointed_black_star:": [0x2734], ":sparkle:": [0x2747], ":bangbang:": [0x203C],
    ":interrobang:": [0x2049], ":question:": [0x2753], ":grey_question:": [0x2754],
    ":grey_exclamation:": [0x2755], ":exclamation:": [0x2757], ":wavy_dash:": [0x3030],
    ":copyright:": [0x00A9], ":registered:": [0x00AE], ":tm:": [0x2122], ":information_source:":
    [0x2139], ":m:": [0x24C2], ":congratulations:": [0x3297], ":secret:": [0x3299],
    ":black_small_square:": [0x25AA], ":white_small_square:": [0x25AB], ":white_medium_square:":
    [0x25FB], ":black_medium_square:": [0x25FC], ":white_medium_small_square:": [0x25FD],
    ":black_medium_small_square:": [0x25FE], ":black_large_square:": [0x2B1B],
    ":white_large_square:": [0x2B1C], ":white_circle:": [0x26AA], ":black_circle:": [0x26AB],
    ":keycap_ten:": [0x1F51F], ":rainbow_flag:": [0x1F3F3, 0x1F308], ":eye_in_speech_bubble:":
    [0x1F441, 0x1F5E8], ":hash:": [0x0023, 0x20E3], ":asterisk:": [0x002A, 0x20E3], ":zero:":
    [0x0030, 0x20E3], ":one:": [0x0031, 0x20E3], ":two:": [0x0032, 0x20E3], ":three:": [0x0033,
    0x20E3], ":four:": [0x0034, 0x20E3], ":five:": [0x0035, 0x20E3], ":six:": [0x0036, 0x20E3],
    ":seven:": [0x0037, 0x20E3], ":eight:": [0x0038, 0x20E3], ":nine:": [0x0039, 0x20E3]
}

LISTS = {
    "people": [
        ":grinning:", ":grin:", ":joy:", ":rofl:", ":smiley:", ":smile:", ":sweat_smile:",
        ":laughing:", ":wink:", ":blush:", ":yum:", ":sunglasses:", ":heart_eyes:",
        ":kissing_heart:", ":kissing:", ":kissing_smiling_eyes:", ":kissing_closed_eyes:",
        ":relaxed:", ":slight_smile:", ":hugging:", ":thinking:", ":neutral_face:",
        ":expressionless:", ":no_mouth:", ":rolling_eyes:", ":smirk:", ":persevere:",
        ":disappointed_relieved:", ":open_mouth:", ":zipper_mouth:", ":hushed:", ":sleepy:",
        ":tired_face:", ":sleeping:", ":relieved:", ":nerd:", ":stuck_out_tongue:",
        ":stuck_out_tongue_winking_eye:", ":stuck_out_tongue_closed_eyes:", ":drooling_face:",
        ":unamused:", ":sweat:", ":pensive:", ":confused:", ":upside_down:", ":money_mouth:",
        ":astonished:", ":frowning2:", ":slight_frown:", ":confounded:", ":disappointed:",
        ":worried:", ":triumph:", ":cry:", ":sob:", ":frowning:", ":anguished:", ":fearful:",
        ":weary:", ":grimacing:", ":cold_sweat:", ":scream:", ":flushed:", ":dizzy_face:",
        ":rage:", ":angry:", ":innocent:", ":cowboy:", ":clown:", ":lying_face:", ":mask:",
        ":thermometer_face:", ":head_bandage:", ":nauseated_face:", ":sneezing_face:",
        ":smiling_imp:", ":imp:", ":japanese_ogre:", ":japanese_goblin:", ":skull:", ":ghost:",
        ":alien:", ":robot:", ":poop:", ":smiley_cat:", ":smile_cat:", ":joy_cat:",
        ":heart_eyes_cat:", ":smirk_cat:", ":kissing_cat:", ":scream_cat:", ":crying_cat_face:",
        ":pouting_cat:", ":boy:", ":girl:", ":man:", ":woman:", ":older_man:", ":older_woman:",
        ":baby:", ":angel:", ":cop:", ":spy:", ":guardsman:", ":construction_worker:",
        ":man_with_turban:", ":person_with_blond_hair:", ":santa:", ":mrs_claus:", ":princess:",
        ":prince:", ":bride_with_veil:", ":man_in_tuxedo:", ":pregnant_woman:",
        ":man_with_gua_pi_mao:", ":person_frowning:", ":person_with_pouting_face:", ":no_good:",
        ":ok_woman:", ":information_desk_person:", ":raising_hand:", ":bow:", ":face_palm:",
        ":shrug:", ":massage:", ":haircut:", ":walking:", ":runner:", ":dancer:",
        ":man_dancing:", ":dancers:", ":speaking_head:", ":bust_in_silhouette:",
        ":busts_in_silhouette:", ":couple:", ":two_men_holding_hands:",
        ":two_women_holding_hands:", ":couplekiss:", ":couple_with_heart:", ":family:",
        ":muscle:", ":selfie:", ":point_left:", ":point_right:", ":point_up:", ":point_up_2:",
        ":middle_finger:", ":point_down:", ":v:", ":fingers_crossed:", ":vulcan:", ":metal:",
        ":call_me:", ":hand_splayed:", ":raised_hand:", ":ok_hand:", ":thumbsup:",
        ":thumbsdown:", ":fist:", ":punch:", ":left_facing_fist:", ":right_facing_fist:",
        ":raised_back_of_hand:", ":wave:", ":clap:", ":writing_hand:", ":open_hands:",
        ":raised_hands:", ":pray:", ":handshake:", ":nail_care:", ":ear:", ":nose:",
        ":footprints:", ":eyes:", ":eye:", ":tongue:", ":lips:", ":kiss:", ":zzz:",
        ":eyeglasses:", ":dark_sunglasses:", ":necktie:", ":shirt:", ":jeans:", ":dress:",
        ":kimono:", ":bikini:", ":womans_clothes:", ":purse:", ":handbag:", ":pouch:",
        ":school_satchel:", ":mans_shoe:", ":athletic_shoe:", ":high_heel:", ":sandal:",
        ":boot:", ":crown:", ":womans_hat:", ":tophat:", ":mortar_board:",
        ":helmet_with_cross:", ":lipstick:", ":ring:", ":closed_umbrella:", ":briefcase:"],
    "nature": [
        ":see_no_evil:", ":hear_no_evil:", ":speak_no_evil:", ":sweat_drops:", ":dash:",
        ":monkey_face:", ":monkey:", ":gorilla:", ":dog:", ":dog2:", ":poodle:", ":wolf:",
        ":fox:", ":cat:", ":cat2:", ":lion_face:", ":tiger:", ":tiger2:", ":leopard:",
        ":horse:", ":racehorse:", ":deer:", ":unicorn:", ":cow:", ":ox:", ":water_buffalo:",
        ":cow2:", ":pig:", ":pig2:", ":boar:", ":pig_nose:", ":ram:", ":sheep:", ":goat:",
        ":dromedary_camel:", ":camel:", ":elephant:", ":rhino:", ":mouse:", ":mouse2:", ":rat:",
        ":hamster:", ":rabbit:", ":rabbit2:", ":chipmunk:", ":bat:", ":bear:", ":koala:",
        ":panda_face:", ":feet:", ":turkey:", ":chicken:", ":rooster:", ":hatching_chick:",
        ":baby_chick:", ":hatched_chick:", ":bird:", ":penguin:", ":dove:", ":eagle:", ":duck:",
        ":owl:", ":frog:", ":crocodile:", ":turtle:", ":lizard:", ":snake:", ":dragon_face:",
        ":dragon:", ":whale:", ":whale2:", ":dolphin:", ":fish:", ":tropical_fish:",
        ":blowfish:", ":shark:", ":octopus:", ":shell:", ":crab:", ":shrimp:", ":squid:",
        ":butterfly:", ":snail:", ":bug:", ":ant:", ":bee:", ":beetle:", ":spider:",
        ":spider_web:", ":scorpion:", ":bouquet:", ":cherry_blossom:", ":rosette:", ":rose:",
        ":wilted_rose:", ":hibiscus:", ":sunflower:", ":blossom:", ":tulip:", ":seedling:",
        ":evergreen_tree:", ":deciduous_tree:", ":palm_tree:", ":cactus:", ":ear_of_rice:",
        ":herb:", ":shamrock:", ":four_leaf_clover:", ":maple_leaf:", ":fallen_leaf:",
        ":leaves:", ":mushroom:", ":chestnut:", ":earth_africa:", ":earth_americas:",
        ":earth_asia:", ":new_moon:", ":waxing_crescent_moon:", ":first_quarter_moon:",
        ":waxing_gibbous_moon:", ":full_moon:", ":waning_gibbous_moon:", ":last_quarter_moon:",
        ":waning_crescent_moon:", ":crescent_moon:", ":new_moon_with_face:",
        ":first_quarter_moon_with_face:", ":last_quarter_moon_with_face:", ":sunny:",
        ":full_moon_with_face:", ":sun_with_face:", ":star:", ":star2:", ":cloud:",
        ":partly_sunny:", ":thunder_cloud_rain:", ":white_sun_small_cloud:",
        ":white_sun_cloud:", ":white_sun_rain_cloud:", ":cloud_rain:", ":cloud_snow:",
        ":cloud_lightning:", ":cloud_tornado:", ":fog:", ":wind_blowing_face:", ":umbrella2:",
        ":umbrella:", ":zap:", ":snowflake:", ":snowman2:", ":snowman:", ":comet:", ":fire:",
        ":droplet:", ":ocean:", ":jack_o_lantern:", ":christmas_tree:", ":sparkles:",
        ":tanabata_tree:", ":bamboo:"],
    "food": [
        ":grapes:", ":melon:", ":watermelon:", ":tangerine:", ":lemon:", ":banana:",
        ":pineapple:", ":apple:", ":green_apple:", ":pear:", ":peach:", ":cherries:",
        ":strawberry:", ":kiwi:", ":tomato:", ":avocado:", ":eggplant:", ":potato:", ":carrot:",
        ":corn:", ":hot_pepper:", ":cucumber:", ":peanuts:", ":bread:", ":croissant:",
        ":french_bread:", ":pancakes:", ":cheese:", ":meat_on_bone:", ":poultry_leg:",
        ":bacon:", ":hamburger:", ":fries:", ":pizza:", ":hotdog:", ":taco:", ":burrito:",
        ":stuffed_flatbread:", ":egg:", ":cooking:", ":shallow_pan_of_food:", ":stew:",
        ":salad:", ":popcorn:", ":bento:", ":rice_cracker:", ":rice_ball:", ":rice:", ":curry:",
        ":ramen:", ":spaghetti:", ":sweet_potato:", ":oden:", ":sushi:", ":fried_shrimp:",
        ":fish_cake:", ":dango:", ":icecream:", ":shaved_ice:", ":ice_cream:", ":doughnut:",
        ":cookie:", ":birthday:", ":cake:", ":chocolate_bar:", ":candy:", ":lollipop:",
        ":custard:", ":honey_pot:", ":baby_bottle:", ":milk:", ":coffee:", ":tea:", ":sake:",
        ":champagne:", ":wine_glass:", ":cocktail:", ":tropical_drink:", ":beer:", ":beers:",
        ":champagne_glass:", ":tumbler_glass:", ":fork_knife_plate:", ":fork_and_knife:",
        ":spoon:"],
    "activity": [
        ":space_invader:", ":levitate:", ":fencer:", ":horse_racing:", ":horse_racing_tone1:",
        ":horse_racing_tone2:", ":horse_racing_tone3:", ":horse_racing_tone4:",
        ":horse_racing_tone5:", ":skier:", ":snowboarder:", ":golfer:", ":surfer:",
        ":surfer_tone1:", ":surfer_tone2:", ":surfer_tone3:", ":surfer_tone4:",
        ":surfer_tone5:", ":rowboat:", ":rowboat_tone1:", ":rowboat_tone2:", ":rowboat_tone3:",
        ":rowboat_tone4:", ":rowboat_tone5:", ":swimmer:", ":swimmer_tone1:", ":swimmer_tone2:",
        ":swimmer_tone3:", ":swimmer_tone4:", ":swimmer_tone5:", ":basketball_player:",
        ":basketball_player_tone1:", ":basketball_player_tone2:", ":basketball_player_tone3:",
        ":basketball_player_tone4:", ":basketball_player_tone5:", ":lifter:", ":lifter_tone1:",
        ":lifter_tone2:", ":lifter_tone3:", ":lifter_tone4:", ":lifter_tone5:", ":bicyclist:",
        ":bicyclist_tone1:", ":bicyclist_tone2:", ":bicyclist_tone3:", ":bicyclist_tone4:",
        ":bicyclist_tone5:", ":mountain_bicyclist:", ":mountain_bicyclist_tone1:",
        ":mountain_bicyclist_tone2:", ":mountain_bicyclist_tone3:",
        ":mountain_bicyclist_tone4:", ":mountain_bicyclist_tone5:", ":cartwheel:",
        ":cartwheel_tone1:", ":cartwheel_tone2:", ":cartwheel_tone3:", ":cartwheel_tone4:",
        ":cartwheel_tone5:", ":wrestlers:", ":wrestlers_tone1:", ":wrestlers_tone2:",
        ":wrestlers_tone3:", ":wrestlers_tone4:", ":wrestlers_tone5:", ":water_polo:",
        ":water_polo_tone1:", ":water_polo_tone2:", ":water_polo_tone3:", ":water_polo_tone4:",
        ":water_polo_tone5:", ":handball:", ":handball_tone1:", ":handball_tone2:",
        ":handball_tone3:", ":handball_tone4:", ":handball_tone5:", ":juggling:",
        ":juggling_tone1:", ":juggling_tone2:", ":juggling_tone3:", ":juggling_tone4:",
        ":juggling_tone5:", ":circus_tent:", ":performing_arts:", ":art:", ":slot_machine:",
        ":bath:", ":bath_tone1:", ":bath_tone2:", ":bath_tone3:", ":bath_tone4:",
        ":bath_tone5:", ":reminder_ribbon:", ":tickets:", ":ticket:", ":military_medal:",
        ":trophy:", ":medal:", ":first_place:", ":second_place:", ":third_place:", ":soccer:",
        ":baseball:", ":basketball:", ":volleyball:", ":football:", ":rugby_football:",
        ":tennis:", ":8ball:", ":bowling:", ":cricket:", ":field_hockey:", ":hockey:",
        ":ping_pong:", ":badminton:", ":boxing_glove:", ":martial_arts_uniform:", ":goal:",
        ":dart:", ":golf:", ":ice_skate:", ":fishing_pole_and_fish:",
        ":running_shirt_with_sash:", ":ski:", ":video_game:", ":game_die:", ":musical_score:",
        ":microphone:", ":headphones:", ":saxophone:", ":guitar:", ":musical_keyboard:",
        ":trumpet:", ":violin:", ":drum:", ":clapper:", ":bow_and_arrow:"],
    "travel": [
        ":race_car:", ":motorcycle:", ":japan:", ":mountain_snow:", ":mountain:", ":volcano:",
        ":mount_fuji:", ":camping:", ":beach:", ":desert:", ":island:", ":park:", ":stadium:",
        ":classical_building:", ":construction_site:", ":homes:", ":cityscape:",
        ":house_abandoned:", ":house:", ":house_with_garden:", ":office:", ":post_office:",
        ":european_post_office:", ":hospital:", ":bank:", ":hotel:", ":love_hotel:",
        ":convenience_store:", ":school:", ":department_store:", ":factory:",
        ":japanese_castle:", ":european_castle:", ":wedding:", ":tokyo_tower:",
        ":statue_of_liberty:", ":church:", ":mosque:", ":synagogue:", ":shinto_shrine:",
        ":kaaba:", ":fountain:", ":tent:", ":foggy:", ":night_with_stars:",
        ":sunrise_over_mountains:", ":sunrise:", ":city_dusk:", ":city_sunset:",
        ":bridge_at_night:", ":milky_way:", ":carousel_horse:", ":ferris_wheel:",
        ":roller_coaster:", ":steam_locomotive:", ":railway_car:", ":bullettrain_side:",
        ":bullettrain_front:", ":train2:", ":metro:", ":light_rail:", ":station:", ":tram:",
        ":monorail:", ":mountain_railway:", ":train:", ":bus:", ":oncoming_bus:",
        ":trolleybus:", ":minibus:", ":ambulance:", ":fire_engine:", ":police_car:",
        ":oncoming_police_car:", ":taxi:", ":oncoming_taxi:", ":red_car:",
        ":oncoming_automobile:", ":blue_car:", ":truck:", ":articulated_lorry:", ":tractor:",
        ":bike:", ":scooter:", ":motor_scooter:", ":busstop:", ":motorway:", ":railway_track:",
        ":fuelpump:", ":rotating_light:", ":traffic_light:", ":vertical_traffic_light:",
        ":construction:", ":anchor:", ":sailboat:", ":canoe:", ":speedboat:", ":cruise_ship:",
        ":ferry:", ":motorboat:", ":ship:", ":airplane:", ":airplane_small:",
        ":airplane_departure:", ":airplane_arriving:", ":seat:", ":helicopter:",
        ":suspension_railway:", ":mountain_cableway:", ":aerial_tramway:", ":rocket:",
        ":satellite_orbital:", ":stars:", ":rainbow:", ":fireworks:", ":sparkler:",
        ":rice_scene:", ":checkered_flag:"],
    "objects": [
        ":skull_crossbones:", ":love_letter:", ":bomb:", ":hole:", ":shopping_bags:",
        ":prayer_beads:", ":gem:", ":knife:", ":amphora:", ":map:", ":barber:", ":frame_photo:",
        ":bellhop:", ":door:", ":sleeping_accommodation:", ":bed:", ":couch:", ":toilet:",
        ":shower:", ":bathtub:", ":hourglass:", ":hourglass_flowing_sand:", ":watch:",
        ":alarm_clock:", ":stopwatch:", ":timer:", ":clock:", ":thermometer:",
        ":beach_umbrella:", ":balloon:", ":tada:", ":confetti_ball:", ":dolls:", ":flags:",
        ":wind_chime:", ":ribbon:", ":gift:", ":joystick:", ":postal_horn:", ":microphone2:",
        ":level_slider:", ":control_knobs:", ":radio:", ":iphone:", ":calling:", ":telephone:",
        ":telephone_receiver:", ":pager:", ":fax:", ":battery:", ":electric_plug:",
        ":computer:", ":desktop:", ":printer:", ":keyboard:", ":mouse_three_button:",
        ":trackball:", ":minidisc:", ":floppy_disk:", ":cd:", ":dvd:", ":movie_camera:",
        ":film_frames:", ":projector:", ":tv:", ":camera:", ":camera_with_flash:",
        ":video_camera:", ":vhs:", ":mag:", ":mag_right:", ":microscope:", ":telescope:",
        ":satellite:", ":candle:", ":bulb:", ":flashlight:", ":izakaya_lantern:",
        ":notebook_with_decorative_cover:", ":closed_book:", ":book:", ":green_book:",
        ":blue_book:", ":orange_book:", ":books:", ":notebook:", ":ledger:", ":page_with_curl:",
        ":scroll:", ":page_facing_up:", ":newspaper:", ":newspaper2:", ":bookmark_tabs:",
        ":bookmark:", ":label:", ":moneybag:", ":yen:", ":dollar:", ":euro:", ":pound:",
        ":money_with_wings:", ":credit_card:", ":envelope:", ":e-mail:", ":incoming_envelope:",
        ":envelope_with_arrow:", ":outbox_tray:", ":inbox_tray:", ":package:", ":mailbox:",
        ":mailbox_closed:", ":mailbox_with_mail:", ":mailbox_with_no_mail:", ":postbox:",
        ":ballot_box:", ":pencil2:", ":black_nib:", ":pen_fountain:", ":pen_ballpoint:",
        ":paintbrush:", ":crayon:", ":pencil:", ":file_folder:", ":open_file_folder:",
        ":dividers:", ":date:", ":calendar:", ":notepad_spiral:", ":calendar_spiral:",
        ":card_index:", ":chart_with_upwards_trend:", ":chart_with_downwards_trend:",
        ":bar_chart:", ":clipboard:", ":pushpin:", ":round_pushpin:", ":paperclip:",
        ":paperclips:", ":straight_ruler:", ":triangular_ruler:", ":scissors:", ":card_box:",
        ":file_cabinet:", ":wastebasket:", ":lock:", ":unlock:", ":lock_with_ink_pen:",
        ":closed_lock_with_key:", ":key:", ":key2:", ":hammer:", ":pick:", ":hammer_pick:",
        ":tools:", ":dagger:", ":crossed_swords:", ":gun:", ":shield:", ":wrench:",
        ":nut_and_bolt:", ":gear:", ":compression:", ":alembic:", ":scales:", ":link:",
        ":chains:", ":syringe:", ":pill:", ":smoking:", ":coffin:", ":urn:", ":moyai:", ":oil:",
        ":crystal_ball:", ":shopping_cart:", ":triangular_flag_on_post:", ":crossed_flags:",
        ":flag_black:", ":flag_white:", ":rainbow_flag:"],
    "symbols": [
        ":eye_in_speech_bubble:", ":cupid:", ":heart:", ":heartbeat:", ":broken_heart:",
        ":two_hearts:", ":sparkling_heart:", ":heartpulse:", ":blue_heart:", ":green_heart:",
        ":yellow_heart:", ":purple_heart:", ":black_heart:", ":gift_heart:",
        ":revolving_hearts:", ":heart_decoration:", ":heart_exclamation:", ":anger:", ":boom:",
        ":dizzy:", ":speech_balloon:", ":speech_left:", ":anger_right:", ":thought_balloon:",
        ":white_flower:", ":globe_with_meridians:", ":hotsprings:", ":octagonal_sign:",
        ":clock12:", ":clock1230:", ":clock1:", ":clock130:", ":clock2:", ":clock230:",
        ":clock3:", ":clock330:", ":clock4:", ":clock430:", ":clock5:", ":clock530:",
        ":clock6:", ":clock630:", ":clock7:", ":clock730:", ":clock8:", ":clock830:",
        ":clock9:", ":clock930:", ":clock10:", ":clock1030:", ":clock11:", ":clock1130:",
        ":cyclone:", ":spades:", ":hearts:", ":diamonds:", ":clubs:", ":black_joker:",
        ":mahjong:", ":flower_playing_cards:", ":mute:", ":speaker:", ":sound:", ":loud_sound:",
        ":loudspeaker:", ":mega:", ":bell:", ":no_bell:", ":musical_note:", ":notes:",
        ":chart:", ":currency_exchange:", ":heavy_dollar_sign:", ":atm:",
        ":put_litter_in_its_place:", ":potable_water:", ":wheelchair:", ":mens:", ":womens:",
        ":restroom:", ":baby_symbol:", ":wc:", ":passport_control:", ":customs:",
        ":baggage_claim:", ":left_luggage:", ":warning:", ":children_crossing:", ":no_entry:",
        ":no_entry_sign:", ":no_bicycles:", ":no_smoking:", ":do_not_litter:",
        ":non-potable_water:", ":no_pedestrians:", ":no_mobile_phones:", ":underage:",
        ":radioactive:", ":biohazard:", ":arrow_up:", ":arrow_upper_right:", ":arrow_right:",
        ":arrow_lower_right:", ":arrow_down:", ":arrow_lower_left:", ":arrow_left:",
        ":arrow_upper_left:", ":arrow_up_down:", ":left_right_arrow:",
        ":leftwards_arrow_with_hook:", ":arrow_right_hook:", ":arrow_heading_up:",
        ":arrow_heading_down:", ":arrows_clockwise:", ":arrows_counterclockwise:", ":back:",
        ":end:", ":on:", ":soon:", ":top:", ":place_of_worship:", ":atom:", ":om_symbol:",
        ":star_of_david:", ":wheel_of_dharma:", ":yin_yang:", ":cross:", ":orthodox_cross:",
        ":star_and_crescent:", ":peace:", ":menorah:", ":six_pointed_star:", ":aries:",
        ":taurus:", ":gemini:", ":cancer:", ":leo:", ":virgo:", ":libra:", ":scorpius:",
        ":sagittarius:", ":capricorn:", ":aquarius:", ":pisces:", ":ophiuchus:",
        ":twisted_rightwards_arrows:", ":repeat:", ":repeat_one:", ":arrow_forward:",
        ":fast_forward:", ":track_next:", ":play_pause:", ":arrow_backward:", ":rewind:",
        ":track_previous:", ":arrow_up_small:", ":arrow_double_up:", ":arrow_down_small:",
        ":arrow_double_down:", ":pause_button:", ":stop_button:", ":record_button:", ":eject:",
        ":cinema:", ":low_brightness:", ":high_brightness:", ":signal_strength:",
        ":vibration_mode:", ":mobile_phone_off:", ":recycle:", ":name_badge:", ":fleur-de-lis:",
        ":beginner:", ":trident:", ":o:", ":white_check_mark:", ":ballot_box_with_check:",
        ":heavy_check_mark:", ":heavy_multiplication_x:", ":x:",
        ":negative_squared_cross_mark:", ":heavy_plus_sign:", ":heavy_minus_sign:",
        ":heavy_division_sign:", ":curly_loop:", ":loop:", ":part_alternation_mark:",
        ":eight_spoked_asterisk:", ":eight_pointed_black_star:", ":sparkle:", ":bangbang:",
        ":interrobang:", ":question:", ":grey_question:", ":grey_exclamation:", ":exclamation:",
        ":wavy_dash:", ":copyright:", ":registered:", ":tm:", ":hash:", ":asterisk:", ":zero:",
        ":one:", ":two:", ":three:", ":four:", ":five:", ":six:", ":seven:", ":eight:",
        ":nine:", ":keycap_ten:", ":100:", ":capital_abcd:", ":abcd:", ":1234:", ":symbols:",
        ":abc:", ":a:", ":ab:", ":b:", ":cl:", ":cool:", ":free:", ":information_source:",
        ":id:", ":m:", ":new:", ":ng:", ":o2:", ":ok:", ":parking:", ":sos:", ":up:", ":vs:",
        ":koko:", ":sa:", ":u6708:", ":u6709:", ":u6307:", ":ideograph_advantage:", ":u5272:",
        ":u7121:", ":u7981:", ":accept:", ":u7533:", ":u5408:", ":u7a7a:", ":congratulations:",
        ":secret:", ":u55b6:", ":u6e80:", ":black_small_square:", ":white_small_square:",
        ":white_medium_square:", ":black_medium_square:", ":white_medium_small_square:",
        ":black_medium_small_square:", ":black_large_square:", ":white_large_square:",
        ":large_orange_diamond:", ":large_blue_diamond:", ":small_orange_diamond:",
        ":small_blue_diamond:", ":small_red_triangle:", ":small_red_triangle_down:",
        ":diamond_shape_with_a_dot_inside:", ":radio_button:", ":black_square_button:",
        ":white_square_button:", ":white_circle:", ":black_circle:", ":red_circle:",
        ":blue_circle:"],
    "flags": [
        ":flag_ac:", ":flag_ad:", ":flag_ae:", ":flag_af:", ":flag_ag:", ":flag_ai:",
        ":flag_al:", ":flag_am:", ":flag_ao:", ":flag_aq:", ":flag_ar:", ":flag_as:",
        ":flag_at:", ":flag_au:", ":flag_aw:", ":flag_ax:", ":flag_az:", ":flag_ba:",
        ":flag_bb:", ":flag_bd:", ":flag_be:", ":flag_bf:", ":flag_bg:", ":flag_bh:",
        ":flag_bi:", ":flag_bj:", ":flag_bl:", ":flag_bm:", ":flag_bn:", ":flag_bo:",
        ":flag_bq:", ":flag_br:", ":flag_bs:", ":flag_bt:", ":flag_bv:", ":flag_bw:",
        ":flag_by:", ":flag_bz:", ":flag_ca:", ":flag_cc:", ":flag_cd:", ":flag_cf:",
        ":flag_cg:", ":flag_ch:", ":flag_ci:", ":flag_ck:", ":flag_cl:", ":flag_cm:",
        ":flag_cn:", ":flag_co:", ":flag_cp:", ":flag_cr:", ":flag_cu:", ":flag_cv:",
        ":flag_cw:", ":flag_cx:", ":flag_cy:", ":flag_cz:", ":flag_de:", ":flag_dg:",
        ":flag_dj:", ":flag_dk:", ":flag_dm:", ":flag_do:", ":flag_dz:", ":flag_ea:",
        ":flag_ec:", ":flag_ee:", ":flag_eg:", ":flag_eh:", ":flag_er:", ":flag_es:",
        ":flag_et:", ":flag_eu:", ":flag_fi:", ":flag_fj:", ":flag_fk:", ":flag_fm:",
        ":flag_fo:", ":flag_fr:", ":flag_ga:", ":flag_gb:", ":flag_gd:", ":flag_ge:",
        ":flag_gf:", ":flag_gg:", ":flag_gh:", ":flag_gi:", ":flag_gl:", ":flag_gm:",
        ":flag_gn:", ":flag_gp:", ":flag_gq:", ":flag_gr:", ":flag_gs:", ":flag_gt:",
        ":flag_gu:", ":flag_gw:", ":flag_gy:", ":flag_hk:", ":flag_hm:", ":flag_hn:",
        ":flag_hr:", ":flag_ht:", ":flag_hu:", ":flag_ic:", ":flag_id:", ":flag_ie:",
        ":flag_il:", ":flag_im:", ":flag_in:", ":flag_io:", ":flag_iq:", ":flag_ir:",
        ":flag_is:", ":flag_it:", ":flag_je:", ":flag_jm:", ":flag_jo:", ":flag_jp:",
        ":flag_ke:", ":flag_kg:", ":flag_kh:", ":flag_ki:", ":flag_km:", ":flag_kn:",
        ":flag_kp:", ":flag_kr:", ":flag_kw:", ":flag_ky:", ":flag_kz:", ":flag_la:",
        ":flag_lb:", ":flag_lc:", ":flag_li:", ":flag_lk:", ":flag_lr:", ":flag_ls:",
        ":flag_lt:", ":flag_lu:", ":flag_lv:", ":flag_ly:", ":flag_ma:", ":flag_mc:",
        ":flag_md:", ":flag_me:", ":flag_mf:", ":flag_mg:", ":flag_mh:", ":flag_mk:",
        ":flag_ml:", ":flag_mm:", ":flag_mn:", ":flag_mo:", ":flag_mp:", ":flag_mq:",
        ":flag_mr:", ":flag_ms:", ":flag_mt:", ":flag_mu:", ":flag_mv:", ":flag_mw:",
        ":flag_mx:", ":flag_my:", ":flag_mz:", ":flag_na:", ":flag_nc:", ":flag_ne:",
        ":flag_nf:", ":flag_ng:", ":flag_ni:", ":flag_nl:", ":flag_no:", ":flag_np:",
        ":flag_nr:", ":flag_nu:", ":flag_nz:", ":flag_om:", ":flag_pa:", ":flag_pe:",
        ":flag_pf:", ":flag_pg:", ":flag_ph:", ":flag_pk:", ":flag_pl:", ":flag_pm:",
        ":flag_pn:", ":flag_pr:", ":flag_ps:", ":flag_pt:", ":flag_pw:", ":flag_py:",
        ":flag_qa:", ":flag_re:", ":flag_ro:", ":flag_rs:", ":flag_ru:", ":flag_rw:",
        ":flag_sa:", ":flag_sb:", ":flag_sc:", ":flag_sd:", ":flag_se:", ":flag_sg:",
        ":flag_sh:", ":flag_si:", ":flag_sj:", ":flag_sk:", ":flag_sl:", ":flag_sm:",
        ":flag_sn:", ":flag_so:", ":flag_sr:", ":flag_ss:", ":flag_st:", ":flag_sv:",
        ":flag_sx:", ":flag_sy:", ":flag_sz:", ":flag_ta:", ":flag_tc:", ":flag_td:",
        ":flag_tf:", ":flag_tg:", ":flag_th:", ":flag_tj:", ":flag_tk:", ":flag_tl:",
        ":flag_tm:", ":flag_tn:", ":flag_to:", ":flag_tr:", ":flag_tt:", ":flag_tv:",
        ":flag_tw:", ":flag_tz:", ":flag_ua:", ":flag_ug:", ":flag_um:", ":flag_us:",
        ":flag_uy:", ":flag_uz:", ":flag_va:", ":flag_vc:", ":flag_ve:", ":flag_vg:",
        ":flag_vi:", ":flag_vn:", ":flag_vu:", ":flag_wf:", ":flag_ws:", ":flag_xk:",
        ":flag_ye:", ":flag_yt:", ":flag_za:", ":flag_zm:", ":flag_zw:"],
}

TONES = [0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF]


def code_points(name, index):
    if name in FIXED:
        return FIXED[name]
    flag = re.fullmatch(r":flag_([a-z])([a-z]):", name)
    if flag:
        return [0x1F1E6 + ord(letter) - ord("a") for letter in flag.groups()]
    tone = re.fullmatch(r"(:.+)_tone([1-5]):", name)
    if tone:
        return code_points(tone.group(1) + ":", index) + [TONES[int(tone.group(2)) - 1]]
    entry = index.get(ALIASES.get(name, name))
    if entry is None:
        sys.exit("no code point for " + name)
    points = [int(part, 16) for part in entry.split("-")]
    if len(points) != 1 or points[0] < 0x1F000:
        sys.exit("%s is not one code point from U+1F000: %s" % (name, entry))
    return points


def literal(points):
    # Universal character names may not spell basic characters such as "1" or "#".
    return "".join(chr(p) if p < 0x80 else ("\\u%04X" % p if p <= 0xFFFF else "\\U%08X" % p) for p in points)


def main():
    with open(INDEX, encoding="utf-8") as f:
        raw = json.load(f)
    index = {}
    for entry in raw.values():
        index[entry["shortname"]] = entry["unicode"]
        for alias in entry.get("aliases", []):
            index.setdefault(alias, entry["unicode"])
    lines = ["// Generated by scripts/gen_emoji_tables.py: do not edit.", "",
             '#include "tray/emojitables.h"', "", "namespace TWC::EmojiTables {", "", "namespace {", "",
             "struct Row", "{", "    const char16_t *unicode;", "    const char *shortname;", "};", "",
             "template <std::size_t N>", "QVariantList build(const Row (&rows)[N])", "{",
             "    // Stored histories name the type: it is known by name before any is read.",
             "    qRegisterMetaType<Emoji>();", "    QVariantList list;", "    list.reserve(N);",
             "    for (const auto &row : rows) {",
             "        list.append(QVariant::fromValue(Emoji(QString::fromUtf16(row.unicode), QString::fromLatin1(row.shortname), false)));",
             "    }", "    return list;", "}", ""]
    for name, rows in LISTS.items():
        lines.append("const Row %sRows[] = {" % name)
        for row in rows:
            lines.append('    { u"%s", "%s" },' % (literal(code_points(row, index)), row))
        lines.append("};")
        lines.append("")
    lines += ["} // namespace", ""]
    # Built in this order during static initialisation, before anything reads them.
    lines.append("const QList<std::pair<QString, QString>> categories {")
    for emoji, label in CATEGORIES:
        lines.append('    { QString::fromUtf16(u"%s"), QStringLiteral("%s") },' % (literal(emoji), label))
    lines += ["};", ""]
    for name in LISTS:
        lines.append("const QVariantList %s = build(%sRows);" % (name, name))
    lines += ["", "} // namespace TWC::EmojiTables", ""]
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
