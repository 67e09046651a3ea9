// Labelled texts from hotel, restaurant, club and hospitality-recruiting work; the people and
// most places named are made up. Most come in pairs: the same situation written once by a person
// and once by a model.

import type { CorpusRecord } from './corpus';

const MAIL = { app: 'Mail', kind: 'mail' };
const GMAIL = { app: 'Gmail', kind: 'mail' };
const OUTLOOK = { app: 'Outlook', kind: 'mail' };
const LINKEDIN = { app: 'www.linkedin.com', kind: 'post' };

export const HOSP: readonly CorpusRecord[] = [
  {
    id: 't-hu-resume-gm',
    truth: 'human',
    type: 'resume',
    split: 'tune',
    text: `MARCUS OYELARAN
General Manager | Harbourview Hotel, Portland ME | 2017 – present
• 142 rooms, 3 outlets, about 110 staff depending on season
• Took occupancy from 68% to 81% over three summers, mostly by fixing how we quote group blocks
• ADR up $31; GOP margin 34% to 39%
• Cut overtime by a third after redoing the housekeeping schedule with the union steward

Assistant GM | Casco Inn | 2012 – 2017
• Ran front office and night audit, covered F&B for six months when the manager quit
• Opened the rooftop bar (pre-opening budget $180k, came in under)

Education: BS Hotel Administration, UNH
Certifications: CHA, ServSafe Manager`,
  },
  {
    id: 't-hu-resume-fb',
    truth: 'human',
    type: 'resume',
    split: 'tune',
    text: `Priya Natarajan
Director of Food & Beverage

Linden Grand Hotel, Chicago, 2019–present
- 4 outlets plus banquets, F&B revenue about $14M
- Beverage cost 24.1% down to 20.6% (renegotiated two distributors, dropped 60 dead SKUs)
- Rebuilt the banquet captain role after covid; BEO mistakes mostly stopped
- Kept the same sous chef team through two GM changes

Lakeshore Club, Assistant F&B Manager, 2014–2019
- Member dining, 300 covers on a Friday
- Set up the first Micros POS and trained 40 servers on it

Skills: menu costing, labor scheduling, Excel (pivot tables, not much else)
Education: BA, Roosevelt University`,
  },
  {
    id: 't-hu-summary-club',
    truth: 'human',
    type: 'resume',
    split: 'tune',
    text: `Summary
Club manager, 11 years at private clubs in Connecticut and Westchester. Now at Birch Hollow CC (520 members, golf and tennis, about $9M in dues and F&B). I run the clubhouse day to day and report to the house committee, which is a job of its own some weeks. Got the dining room back in the black two years running, mostly by closing Mondays and cutting the wine list in half. Looking for a GM/COO seat at a club that actually wants to change something.`,
  },
  {
    id: 't-hu-cover-resort',
    truth: 'human',
    type: 'cover_letter',
    split: 'tune',
    text: `Dear Ms. Albrecht,

I'd like to apply for the Rooms Division Manager position at Sagebrush Springs Resort. I saw the posting last week, and my old boss, Dan Whitfield, told me you're a good person to work for.

I've been front office manager at the Mesa Vista Inn for four years. It's 210 rooms, so smaller than yours, but we run lean and I cover housekeeping when the executive housekeeper is out, which is more often than I'd like. Last year we moved the PMS to Opera Cloud and I did most of the training, nights included.

My resume is attached. I can drive up for an interview any weekday.

Sincerely,
Elena Ruiz`,
  },
  {
    id: 't-hu-recruiter-email',
    truth: 'human',
    type: 'email_recruiter',
    split: 'tune',
    hint: MAIL,
    text: `Hi Tom,

Got your name from Karen Bell at the Westbrook. I'm working a GM search for a client, a 180-room independent hotel in Savannah, owned by a family office that stays out of the way. Base is 165-180 plus bonus, relo covered.

Not sure if you're looking, but figured it was worth a shot. Free for a quick call Thursday or Friday?

Thanks,
Jill Ostrowski
Ostrowski Hospitality Search`,
  },
  {
    id: 't-hu-candidate-email',
    truth: 'human',
    type: 'email_candidate',
    split: 'tune',
    hint: GMAIL,
    text: `Jill -

thanks for the call yesterday. Talked it over with Dana last night and I think I'm in, but the start date is the sticking point. My lease doesn't end until the 30th and the kids finish school the week before. Is there any way they'd push it to mid-July? If not I'll make it work somehow.

Also can you ask whether the bonus is paid on the calendar year or their fiscal year? Only asking because of how the timing falls for us.

Talk soon,
Ray`,
  },
  {
    id: 't-hu-client-email',
    truth: 'human',
    type: 'email_client',
    split: 'tune',
    hint: OUTLOOK,
    text: `Jill

Went through the three resumes last night. Want to meet Hector and the woman from the Kimpton (Sasha?). Pass on the third, he's bounced around too much, four properties in five years.

Can you set up a call with Hector for Tuesday afternoon? Anytime after 2.

Heads up, our DOSM is leaving end of next month so I'll probably need you on that one too. Same fee as last time I assume.

Rob`,
  },
  {
    id: 't-hu-linkedin-gm',
    truth: 'human',
    type: 'linkedin',
    split: 'tune',
    hint: LINKEDIN,
    text: `Ten years ago today I walked into the Bayside Lodge as a night auditor who mostly wanted health insurance. Last week I signed the papers to take over as GM.

A few people I owe: Marlene, who taught me to read a P&L on the back of a banquet check. Luis in engineering, who never once said no at 3am. And every housekeeper who put up with me "helping" during turnover.

Not a lot of wisdom here. Show up, learn every job in the building, don't treat the overnight crew like they're invisible.

Anyway. Back to work, the boiler is acting up again.`,
  },
  {
    id: 't-hu-jd-human',
    truth: 'human',
    type: 'job_description',
    split: 'tune',
    text: `Sous Chef - Alder & Pine (inside the Wexford Hotel)

We're a 90-seat restaurant doing breakfast, lunch and dinner plus room service and small banquets. Looking for a sous chef who can run the line on the chef's nights off and actually likes teaching.

What you'll do:
- Run dinner service 2-3 nights a week
- Ordering and inventory with the exec chef
- Keep the walk-in and the prep lists in order

What we need:
- 3+ years as a sous or a strong lead line cook
- ServSafe
- Weekends and holidays, it's a hotel

Pay range: $58-64k depending on experience, plus health and a shift meal.`,
  },
  {
    id: 't-hu-ehs-template',
    truth: 'human',
    type: 'recruiting_template',
    split: 'tune',
    text: `Position: Executive Housekeeper, Marlow Hotel (312 keys)
Candidate: Denise Okafor
Current: Exec Housekeeper, Riverside Suites, since 2019 (180 rooms, 38 staff)
Prior: Asst EH at the Grand Belmont, 5 yrs
Current comp: 72k + 10% bonus
Desired comp: 80k, flexible for the right place
Relo: local, 25 min commute
Notice: 2 weeks
Notes: Very direct, a little quiet on the phone but great in person. Cut linen costs at Riverside by going to a par system and actually holding people to it. Fluent Spanish. Wants days, not interested in anything with nights.`,
  },
  {
    id: 't-hu-recruiter-email2',
    truth: 'human',
    type: 'email_recruiter',
    split: 'tune',
    hint: MAIL,
    text: `Hey Sam

Quick one. The owners at the Tidewater Inn asked me to find them an AGM, somebody who knows rooms and can cover the desk on a bad night. Nothing posted for the role yet. Anyone come to mind? You always know who's looking before I do.

I still owe you a dinner from last time anyway. Maybe the new taco place by the marina if it's still open by the time we get there.

Jill`,
  },
  {
    id: 't-hu-resume-chef',
    truth: 'human',
    type: 'resume',
    split: 'tune',
    text: `Tomasz Wieczorek, Executive Chef

Experience
Exec Chef, Copper Kettle Club, Naples FL   2018-present
 - 3 kitchens (grill room, pool, banquets), 26 cooks
 - Food cost 34% to 29% in the first year, mostly portioning and killing the 12-page menu
 - Monthly wine dinners for members, sold out most of them
Sous Chef, Hotel Marisol, Miami   2013-2018
 - Ran banquets up to 600
 - Opened the rooftop when the chef de cuisine left

Culinary Institute of America, AOS
ServSafe, CCC (ACF)`,
  },
  {
    id: 't-ai-resume-gm',
    truth: 'ai',
    type: 'resume',
    split: 'tune',
    text: `MARCUS OYELARAN
General Manager | Harbourview Hotel, Portland, ME | 2017 – Present

Results-driven hospitality leader with a proven track record of elevating guest experiences and driving sustainable revenue growth.

• Spearheaded strategic initiatives that increased occupancy from 68% to 81%
• Enhanced ADR by $31 through innovative revenue management strategies
• Streamlined operations, improving GOP margin from 34% to 39%
• Fostered a collaborative, inclusive culture, significantly reducing overtime

Assistant General Manager | Casco Inn | 2012 – 2017
• Oversaw front office and night audit operations with meticulous attention to detail
• Successfully led the pre-opening of a rooftop bar, delivering the project under budget

Education & Certifications
B.S. Hotel Administration | CHA | ServSafe Manager`,
  },
  {
    id: 't-ai-resume-fb',
    truth: 'ai',
    type: 'resume',
    split: 'tune',
    text: `PRIYA NATARAJAN
Director of Food & Beverage

Linden Grand Hotel, Chicago | 2019 – Present
• Lead a dynamic team across four outlets and banquets, driving $14M in annual F&B revenue
• Strategically reduced beverage costs from 24.1% to 20.6% through vendor partnerships and inventory optimization
• Revitalized banquet operations, ensuring seamless execution and exceptional guest satisfaction
• Fostered team stability and engagement through periods of leadership transition

Lakeshore Club | Assistant F&B Manager | 2014 – 2019
• Delivered memorable dining experiences for members, serving up to 300 covers per evening
• Successfully implemented a new POS system, empowering 40 team members with comprehensive training

Core Skills: Menu Engineering, Labor Optimization, Financial Analysis
Education: B.A., Roosevelt University`,
  },
  {
    id: 't-ai-summary-club',
    truth: 'ai',
    type: 'resume',
    split: 'tune',
    text: `Professional Summary
Dynamic and results-driven club management professional with over 11 years of experience leading premier private clubs. Currently serving as Clubhouse Manager at Birch Hollow Country Club, overseeing a vibrant community of 520 members across golf, tennis, and dining. Adept at fostering meaningful relationships with members and the board, driving operational excellence, and delivering exceptional experiences. Passionate about leveraging innovative strategies to enhance member engagement and ensure long-term financial success. Seeking a General Manager/COO role where I can contribute to a shared vision of excellence.`,
  },
  {
    id: 't-ai-cover-resort',
    truth: 'ai',
    type: 'cover_letter',
    split: 'tune',
    text: `Dear Hiring Manager,

I am writing to express my interest in the Rooms Division Manager position at Sagebrush Springs Resort. With four years of experience as Front Office Manager at Mesa Vista Inn, I am confident that my leadership skills and passion for hospitality make me a valuable addition to your team.

In my current role, I oversee a 210-room property, ensuring seamless coordination between the front office and housekeeping teams. I successfully led our transition to Opera Cloud, empowering team members with comprehensive training and fostering a culture of continuous improvement.

I would welcome the opportunity to contribute to Sagebrush Springs' commitment to exceptional guest experiences. Thank you for your time and consideration.

Sincerely,
Elena Ruiz`,
  },
  {
    id: 't-ai-recruiter-email',
    truth: 'ai',
    type: 'email_recruiter',
    split: 'tune',
    hint: MAIL,
    text: `Hi Tom,

I hope this email finds you well! My name is Jill Ostrowski, and I'm reaching out on behalf of a valued client who is seeking an accomplished General Manager for their 180-room independent hotel in Savannah.

This is an exciting opportunity to lead a beloved property with supportive, hands-off ownership. The role offers a competitive base salary of $165-180K, a performance bonus, and full relocation assistance.

Given your impressive background at the Westbrook, I believe you would be a fantastic fit. Would you be open to a quick call this week to explore this opportunity further? I'd love to hear your thoughts!

Best regards,
Jill Ostrowski
Ostrowski Hospitality Search`,
  },
  {
    id: 't-ai-candidate-email',
    truth: 'ai',
    type: 'email_candidate',
    split: 'tune',
    hint: GMAIL,
    text: `Hi Jill,

Thank you so much for the call yesterday and for walking me through the offer details. I truly appreciate your support throughout this process.

After discussing the opportunity with my family, I am excited to move forward. However, I wanted to ask whether there might be some flexibility on the start date. My current lease ends on the 30th, and a mid-July start at the hotel would allow for a smooth transition for my family.

Additionally, could you please clarify whether the bonus is paid on a calendar-year or fiscal-year basis?

Thank you again for your help. I look forward to hearing from you!

Best,
Ray Delgado`,
  },
  {
    id: 't-ai-client-email',
    truth: 'ai',
    type: 'email_client',
    split: 'tune',
    hint: OUTLOOK,
    text: `Hi Jill,

Thank you for sending over the three candidate profiles for our Director of Operations search. After reviewing them with the leadership team, we would like to move forward with interviews for Hector Alvarez and Sasha Brennan.

Unfortunately, we will pass on the third candidate, as his career history does not align with our need for long-term stability.

Could you please set up a call with Hector for Tuesday afternoon? In addition, our Director of Sales and Marketing will be leaving at the end of next month, so we would welcome your support on that search as well. We assume the same fee structure will apply.

Best regards,
Rob Kessler`,
  },
  {
    id: 't-ai-linkedin-gm',
    truth: 'ai',
    type: 'linkedin',
    split: 'tune',
    hint: LINKEDIN,
    text: `🎉 Ten years ago, I started my journey at Bayside Lodge as a night auditor. Today, I'm thrilled to announce that I've stepped into the role of General Manager! 🙌

This journey has taught me so much:
✅ Every role in the hotel matters
✅ Great leaders lead by example
✅ Our people are our greatest asset

I'm deeply grateful to the incredible mentors and team members who believed in me along the way. Here's to the next chapter! 🚀

#Hospitality #Leadership #HotelLife #CareerGrowth #Grateful`,
  },
  {
    id: 't-ai-jd',
    truth: 'ai',
    type: 'job_description',
    split: 'tune',
    text: `Sous Chef – Alder & Pine at The Wexford Hotel

About the Role
Alder & Pine is seeking a passionate and motivated Sous Chef to join our dynamic culinary team. The ideal candidate will bring creativity, leadership, and a commitment to excellence to every service.

Key Responsibilities
• Lead kitchen operations in the Executive Chef's absence, ensuring consistent quality
• Collaborate on ordering, inventory, and menu development
• Mentor and inspire line cooks, fostering a positive and supportive environment

Qualifications
• 3+ years of culinary leadership experience in a high-volume kitchen
• ServSafe certification required
• Flexibility to work weekends and holidays

What We Offer
Competitive compensation, comprehensive benefits, and exciting opportunities for growth. Join us and elevate your culinary career!`,
  },
  {
    id: 't-ai-ehs-template',
    truth: 'ai',
    type: 'recruiting_template',
    split: 'tune',
    text: `Candidate Overview: Denise Okafor – Executive Housekeeper

Denise is a dedicated and detail-oriented housekeeping leader with a proven track record of delivering exceptional results. Currently serving as Executive Housekeeper at Riverside Suites, she oversees a team of 38 across 180 rooms, ensuring impeccable standards of cleanliness and guest satisfaction.

Key Strengths:
• Strategic cost management – reduced linen costs through an innovative par-level system
• Inspiring leadership that fosters accountability and collaboration
• Fluent in Spanish, enhancing communication with diverse teams

Compensation: Currently $72K + 10% bonus; seeking $80K
Availability: Two weeks' notice; local, no relocation required

Denise would be a valuable addition to the Marlow Hotel team.`,
  },
  {
    id: 't-ai-recruiter-email2',
    truth: 'ai',
    type: 'email_recruiter',
    split: 'tune',
    hint: MAIL,
    text: `Hi Sam,

I hope you're doing well! I wanted to reach out because I'm currently partnering with a growing restaurant group to identify an Assistant General Manager for their flagship location.

The ideal fit will bring strong operational knowledge, a passion for delivering outstanding service, and the ability to lead the team during busy shifts. This role has not been posted publicly yet, so I wanted to tap into your network first.

Do you know anyone who might be interested in this opportunity? Referrals are always greatly appreciated, and I'd be happy to return the favor.

Thanks so much,
Jill`,
  },
  {
    id: 't-ai-resume-chef',
    truth: 'ai',
    type: 'resume',
    split: 'tune',
    text: `TOMASZ WIECZOREK
Executive Chef

Professional Experience
Executive Chef, Copper Kettle Club, Naples, FL | 2018 – Present
• Lead culinary operations across three dynamic kitchens, inspiring a team of 26 cooks
• Strategically reduced food cost from 34% to 29% through menu optimization and portion control
• Curate exclusive monthly wine dinners that consistently deliver memorable member experiences

Sous Chef, Hotel Marisol, Miami, FL | 2013 – 2018
• Successfully executed banquets for up to 600 guests with precision and creativity
• Played a pivotal role in the successful opening of the rooftop restaurant

Education & Certifications
Culinary Institute of America, A.O.S. | ServSafe | Certified Culinary Professional`,
  },
  {
    id: 'h-hu-resume-dor',
    truth: 'human',
    type: 'resume',
    split: 'holdout',
    text: `ANA BELÉN CASTRO
Director of Revenue, Pacific Crest Hotels (4 properties, 1,100 keys), 2020 to now
- Took the cluster from an STR index of 96 to 108 in 18 months
- Moved pricing off spreadsheets and onto IDeaS; sat with every GM until they trusted it
- Displacement analysis on every group block over 40 rooms, no exceptions

Revenue Manager, Ocean Avenue Hotel, 2015 – 2020
- RevPAR up 14% against the comp set in 2018
- Built the forecast the owners still use

Education
MS Hospitality Management, FIU
Skills: IDeaS G3, Opera, Excel, SQL (basic)`,
  },
  {
    id: 'h-hu-cover-gm',
    truth: 'human',
    type: 'cover_letter',
    split: 'holdout',
    text: `Dear Mr. Haddad,

Please consider this my application for the General Manager job at the Lantern House. I've been the AGM at the Sterling on Fifth for three years, and before that I ran rooms at two select-service hotels in Ohio.

I'll be honest, the Lantern House caught my eye because it's independent. I've spent my whole career working around brand standards and I want to see what I can do without a 400-page manual. I know the building a little. I stayed there for a wedding two summers ago; the bar was great, the check-in less so.

Resume attached. I'm around most evenings if you want to talk.

Regards,
Nadia Brooks`,
  },
  {
    id: 'h-hu-recruiter-email',
    truth: 'human',
    type: 'email_recruiter',
    split: 'holdout',
    hint: MAIL,
    text: `Marco,

Hope the new place is treating you ok. Random question: would you ever leave Florida? I have a resort GM opening in Scottsdale, 240 rooms plus a spa, and the owner seems like a decent guy from what I can tell. Pay is better than what you told me you're making now.

No pressure at all. Just let me know and I'll send over the details, or we can talk it through on the phone some evening this week.

Jill`,
  },
  {
    id: 'h-hu-candidate-email',
    truth: 'human',
    type: 'email_candidate',
    split: 'holdout',
    hint: GMAIL,
    text: `Jill,

Got the offer letter, thanks. Two things before I sign. The non-compete is 18 months and covers any hotel within 50 miles, which is basically every job I could get here. Can they cut it to 6 months or drop the radius? Second, they have me starting the 3rd and my notice at the Hyatt runs through the 7th.

Otherwise I'm good. Let me know what they say.

Sam`,
  },
  {
    id: 'h-hu-client-email',
    truth: 'human',
    type: 'email_client',
    split: 'holdout',
    hint: OUTLOOK,
    text: `Jill - we met with both on Friday. Hold her, the woman from the Fairmont, we want her back for a second round with ownership. Pass on Derek. Nice guy but he talked for 20 minutes about his golf handicap.

Still need an executive chef for the new restaurant too. Send me whoever you have, even if they're a stretch. Your rate's fine, same agreement as before.

Rob`,
  },
  {
    id: 'h-hu-linkedin',
    truth: 'human',
    type: 'linkedin',
    split: 'holdout',
    hint: LINKEDIN,
    text: `We lost our night auditor of 14 years last week. Gerald retired on a Tuesday, which he said was the quietest night he could think of. He balanced the books at this hotel through three owners, two flag changes and one flood, and never once left a shift without writing a note for the morning crew.

The notes were mostly about the coffee machine.

If you have a Gerald on your team, go tell him thanks. We didn't say it enough.`,
  },
  {
    id: 'h-hu-jd',
    truth: 'human',
    type: 'job_description',
    split: 'holdout',
    text: `Front Desk Agent (overnight) - Gull Point Motor Inn

Small family-run inn, 48 rooms, right on the beach. You'd be on 11p-7a, four nights a week.

Responsibilities
- Check-ins and late arrivals
- Night audit (we'll train you, it's not hard)
- Answer the phone, walk the property twice a night

Requirements:
- Comfortable being the only one on site
- Must be able to stay awake, honestly that's the big one
- Basic computer skills

$19/hr, overnight differential, free parking. Apply today by emailing Dot at the front desk.`,
  },
  {
    id: 'h-hu-ehs-template',
    truth: 'human',
    type: 'recruiting_template',
    split: 'holdout',
    text: `Position: Director of Housekeeping, Solana Beach Resort (410 rooms)
Candidate: Luz Marina Ortega
Current: Exec Housekeeper, Harbor Point Hotel, 2017 to now, 260 rooms
Current comp: 78k, bonus hasn't paid out since 2020
Desired comp: 88-92k
Relo: would move, has family in San Diego already
Availability: 3 weeks
Notes: Came up from room attendant. Knows the union side cold, which the resort needs. Her inspection scores were the best in the company last year. Can be blunt with the GM, which I think is a plus here. Call before 8am or after 4pm, she's on the floor all day.`,
  },
  {
    id: 'h-hu-summary-hm',
    truth: 'human',
    type: 'resume',
    split: 'holdout',
    text: `SUMMARY
Hotel manager at a 96-room boutique in Savannah. I came up through the front desk and still work it on Saturdays. Run rooms, the restaurant and a small events business with two coordinators. Reviews went from 4.2 to 4.6 on the big sites after we stopped overselling and fixed the AC in the east wing, which honestly did more than any training. Want a bigger house or a second property, somewhere in the Southeast.`,
  },
  {
    id: 'h-hu-recruiter-checkin',
    truth: 'human',
    type: 'email_recruiter',
    split: 'holdout',
    hint: MAIL,
    text: `Hey Carla,

Three months in today! How's the role treating you over at the resort? Last time we talked you were still fighting with the payroll system and the pool contractor. Hope at least one of those got sorted out by now.

Ping me when you have a minute, I'd like to hear how the team is settling in and whether the owner kept his promise about the new laundry.

J.`,
  },
  {
    id: 'h-ai-resume-dor',
    truth: 'ai',
    type: 'resume',
    split: 'holdout',
    text: `ANA BELÉN CASTRO
Director of Revenue | Pacific Crest Hotels | 2020 – Present

Strategic revenue leader with a proven ability to drive sustainable growth across multi-property portfolios.

• Elevated the cluster's STR index from 96 to 108 within 18 months through data-driven pricing strategies
• Spearheaded the seamless transition to IDeaS, empowering general managers with actionable insights
• Implemented a comprehensive displacement analysis framework, ensuring optimal group business decisions

Revenue Manager | Ocean Avenue Hotel | 2015 – 2020
• Drove a 14% RevPAR increase against the competitive set
• Developed a robust forecasting model that continues to inform ownership decisions

Education: M.S. Hospitality Management, Florida International University
Core Skills: Revenue Strategy, Forecasting, IDeaS G3, Opera, Advanced Excel, SQL`,
  },
  {
    id: 'h-ai-cover-gm',
    truth: 'ai',
    type: 'cover_letter',
    split: 'holdout',
    text: `Dear Mr. Haddad,

I am excited to apply for the General Manager position at the Lantern House. As Assistant General Manager at the Sterling on Fifth for the past three years, I have developed a deep understanding of hotel operations, team leadership, and guest satisfaction.

What draws me to the Lantern House is its independent spirit. Throughout my career, I have thrived in branded environments, and I am eager to bring that foundation to a property where creativity and personalized service can truly shine. I am confident that my hands-on leadership style and commitment to excellence align with your vision.

Thank you for considering my application. I would welcome the opportunity to discuss how I can contribute to the continued success of the Lantern House.

Sincerely,
Nadia Brooks`,
  },
  {
    id: 'h-ai-recruiter-email',
    truth: 'ai',
    type: 'email_recruiter',
    split: 'holdout',
    hint: MAIL,
    text: `Hi Marco,

I hope you're settling in well at your new property! I'm reaching out because I'm partnering with a client on an exciting General Manager opportunity at a 240-room luxury resort and spa in Scottsdale, Arizona.

The ownership group is known for its supportive, collaborative approach, and the compensation package is highly competitive, with a base salary above your current level plus a strong bonus.

I understand relocating is a big decision, but I believe this role could be a wonderful next step in your career. Would you be open to a quick call to learn more?

Best regards,
Jill`,
  },
  {
    id: 'h-ai-candidate-email',
    truth: 'ai',
    type: 'email_candidate',
    split: 'holdout',
    hint: GMAIL,
    text: `Hi Jill,

Thank you for sharing the offer letter. I'm thrilled about this opportunity and truly appreciate your guidance throughout the process.

Before I sign, I wanted to raise two points for discussion. First, the non-compete clause extends for 18 months within a 50-mile radius, which could significantly limit my future career options. Would the company be open to reducing the duration to six months or removing the geographic restriction?

Second, my notice period with my current employer runs through the 7th, so a start date of the 10th would ensure a smooth transition.

Thank you again for your support!

Best regards,
Sam Whitaker`,
  },
  {
    id: 'h-ai-client-email',
    truth: 'ai',
    type: 'email_client',
    split: 'holdout',
    hint: OUTLOOK,
    text: `Hi Jill,

Thank you for arranging Friday's interviews. We were impressed with both candidates and would like to move forward with the candidate from the Fairmont for a second round with ownership. Please hold her for next week if possible.

After careful consideration, we have decided to pass on Derek, as we are looking for someone whose focus aligns more closely with our operational priorities.

Additionally, we are now looking for an Executive Chef for our new restaurant concept and would appreciate it if you could begin that search. The rate and agreement terms from our previous engagement work well for us.

Best regards,
Rob`,
  },
  {
    id: 'h-ai-linkedin',
    truth: 'ai',
    type: 'linkedin',
    split: 'holdout',
    hint: LINKEDIN,
    text: `Today we said goodbye to a true legend. 💙

After 14 incredible years as our Night Auditor, Gerald is officially retiring! Through three ownership groups, two brand changes, and even a flood, Gerald remained the steady heart of our hotel.

His handwritten notes for the morning team became a beloved tradition, a reminder that small gestures make a big impact. ✨

Gerald, thank you for your unwavering dedication. You embody what hospitality is all about.

👉 Take a moment today to thank the unsung heroes on your team!

#Hospitality #HotelLife #Gratitude #TeamAppreciation #NightAudit`,
  },
  {
    id: 'h-ai-jd',
    truth: 'ai',
    type: 'job_description',
    split: 'holdout',
    text: `Overnight Front Desk Agent – Gull Point Motor Inn

About Us
Gull Point Motor Inn is a charming, family-owned beachfront property with 48 guest rooms. We are looking for a reliable and guest-focused Overnight Front Desk Agent to join our welcoming team.

Key Responsibilities
• Provide warm and efficient check-in experiences for late-arriving guests
• Perform night audit duties with accuracy and attention to detail
• Ensure the safety and security of the property through regular walkthroughs

Qualifications
• Ability to work independently during overnight shifts
• Strong communication and problem-solving skills
• Basic computer proficiency; training provided

What We Offer
Competitive hourly pay of $19 plus an overnight differential, free parking, and a supportive environment. Apply today!`,
  },
  {
    id: 'h-ai-ehs-template',
    truth: 'ai',
    type: 'recruiting_template',
    split: 'holdout',
    text: `Candidate Summary: Luz Marina Ortega – Director of Housekeeping

Luz Marina is an accomplished housekeeping leader whose career journey from Room Attendant to Executive Housekeeper reflects her dedication, resilience, and deep operational expertise. At Harbor Point Hotel, she leads a 260-room operation and achieved the highest inspection scores company-wide last year.

Highlights:
• Extensive experience navigating union environments with professionalism and empathy
• Proven ability to drive quality standards and team accountability
• Confident communicator who provides candid, constructive feedback to leadership

Compensation: Currently $78K; seeking $88–92K
Relocation: Open to relocating; has family in San Diego
Availability: Three weeks

Luz Marina would be an exceptional fit for Solana Beach Resort.`,
  },
  {
    id: 'h-ai-summary-hm',
    truth: 'ai',
    type: 'resume',
    split: 'holdout',
    text: `Professional Summary
Passionate and guest-focused Hotel Manager with a proven track record of elevating boutique hospitality experiences. Currently leading a 96-room boutique hotel in Savannah, overseeing rooms, food and beverage, and events with a commitment to operational excellence. Successfully increased online guest ratings from 4.2 to 4.6 by implementing strategic inventory management and targeted facility improvements. Known for a hands-on leadership style, fostering a collaborative team culture, and delivering memorable guest experiences. Seeking to leverage my expertise in a larger property or multi-property role in the Southeast.`,
  },
  {
    id: 'h-ai-recruiter-checkin',
    truth: 'ai',
    type: 'email_recruiter',
    split: 'holdout',
    hint: MAIL,
    text: `Hi Carla,

Congratulations on reaching your three-month milestone at the resort! I hope you're settling into the role and enjoying working with your new team.

I wanted to check in and see how everything is going. Have the payroll system and contractor challenges been resolved? I know transitions can come with their share of hurdles, and I'm always here to support you however I can.

If you have a few minutes next week, I'd love to set up a quick call to catch up. Please don't hesitate to reach out if there is anything you need. I look forward to hearing about your successes!

Best,
Jill`,
  },
  {
    id: 'h-ed-cover',
    truth: 'ai',
    type: 'cover_letter',
    split: 'holdout',
    edited: true,
    text: `Dear Ms. Park,

I'm applying for the Catering Sales Manager position at the Brightwater Hotel. For the last four years I've sold weddings and corporate events at the Cedar Ridge Conference Center, where I booked about $2.1M a year and handled most of the BEOs myself.

I'm drawn to Brightwater because of your waterfront ballroom and the growing social events business. I'm confident that my experience with both planners and couples would help your team fill the calendar, especially in the shoulder season.

Thank you for your time and consideration. I'd welcome the chance to talk about the role.

Sincerely,
Owen Lindqvist`,
  },
  {
    id: 'h-ed-recruiter',
    truth: 'ai',
    type: 'email_recruiter',
    split: 'holdout',
    hint: MAIL,
    edited: true,
    text: `Hi Priya,

I hope you're doing well. I'm working with a client, a 300-room convention hotel in Nashville, on a Director of Food & Beverage search, and your name came up more than once.

The role oversees five outlets and a large banquet operation. Base is in the $150K range with a bonus and relocation support. The GM is new and wants someone who can rebuild the banquet team.

Would you be open to a quick call this week? Even if the timing isn't right, I'd appreciate any referrals.

Thanks,
Jill`,
  },
  {
    id: 'h-ed-summary',
    truth: 'ai',
    type: 'resume',
    split: 'holdout',
    edited: true,
    text: `Professional Summary
Hospitality leader with 9 years in select-service and boutique hotels, currently Assistant General Manager at a 150-room property in Austin. Oversee front office, housekeeping and maintenance, and step in on the desk during peak periods. Improved guest satisfaction scores by 11 points through better staffing and training. Known for clear communication and a steady presence during busy seasons. Seeking a General Manager role in Texas or the Mountain West.`,
  },
  {
    id: 'h-ed-linkedin',
    truth: 'ai',
    type: 'linkedin',
    split: 'holdout',
    hint: LINKEDIN,
    edited: true,
    text: `Last weekend our banquet team served 1,200 guests across three events, all on the same Saturday.

It wasn't perfect. The wedding ran long, the walk-in freezer picked that day to fail, and we borrowed chafing dishes from the hotel next door. But every plate went out hot, and not one guest knew anything had gone wrong.

Moments like this remind me that great service comes down to people who show up for each other. Proud of this crew.`,
  },
  {
    id: 'h-ed-client',
    truth: 'ai',
    type: 'email_client',
    split: 'holdout',
    hint: OUTLOOK,
    edited: true,
    text: `Jill - thank you for the resumes for our Front Office Manager search. We'd like to move forward with Maria and Kevin and pass on the third candidate, since we need someone with union experience.

Could you set up a call with Maria early next week? We also have a new opening for a night auditor that we'd like you to handle under the same agreement and fee.

Rob`,
  },
  {
    id: 'h-ed-ehs',
    truth: 'ai',
    type: 'recruiting_template',
    split: 'holdout',
    edited: true,
    text: `Candidate Profile: Grace Mensah – Executive Housekeeper

Grace has led housekeeping at the 220-room Meridian Hotel since 2018, managing a team of 45 and a laundry operation she brought in-house. She reduced room-turn time by about 12 minutes and cut contract laundry spending by $90K a year.

Highlights:
• Built a cross-training program between housekeeping and laundry
• Strong with scheduling and labor controls
• Bilingual (English/Twi), well liked by her team

Compensation: $74K base; looking for $82K
Availability: Four weeks' notice`,
  },
];
